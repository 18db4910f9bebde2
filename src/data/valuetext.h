// A column's value as the list's cells keep it, and its text by the
// value-to-text rule (store/celltext.h), read from SQLite's current row.
#pragma once

#include "store/celltext.h"

#include <span>
#include <string>
#include <string_view>

struct sqlite3_stmt;

// The value of column `column` of the statement's current row. A text or
// blob is SQLite's own, valid until the statement steps.
CellValue columnValue(sqlite3_stmt *stmt, int column);
// The values of columns 0 to out.size() - 1 at once.
void recordValues(sqlite3_stmt *stmt, std::span<CellValue> out);

// The text of column `column` of the statement's current row, into out.
void valueText(sqlite3_stmt *stmt, int column, std::string &out);
// The same text without a copy: a number is written into buf (kNumberTextMax
// bytes), a text or blob is SQLite's own, valid until the statement steps.
std::string_view valueTextView(sqlite3_stmt *stmt, int column, char *buf);
