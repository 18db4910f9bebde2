// The value-to-text rule: the text shown for a stored value.
//   NULL     empty text
//   integer  decimal digits, "-" before a negative number
//   real     general format, at most 15 significant digits, no trailing zeros
//   text     as stored
//   blob     its bytes, all of them
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct sqlite3_stmt;

inline constexpr std::size_t kNumberTextMax = 32; // room for any integer or real text

// Write into buf (kNumberTextMax bytes) and give the length. No heap allocation.
std::size_t formatInteger(std::int64_t value, char *buf);
std::size_t formatReal(double value, char *buf);

// The text of column `column` of the statement's current row, into out.
void valueText(sqlite3_stmt *stmt, int column, std::string &out);
// The same text without a copy: a number is written into buf (kNumberTextMax
// bytes), a text or blob is SQLite's own, valid until the statement steps.
std::string_view valueTextView(sqlite3_stmt *stmt, int column, char *buf);
// The views of columns 0 to out.size() - 1 at once; column i's number goes
// into buf + i * kNumberTextMax.
void recordTextViews(sqlite3_stmt *stmt, std::span<std::string_view> out, char *buf);
