// SQL text read as SQLite's tokenizer reads it, without compiling anything:
// blanks and comments skipped, quoted names and strings taken whole. For the
// few places where the layer must know what a text is before SQLite sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Only blanks, comments and semicolons: SQLite compiles nothing from it.
bool isOnlySeparators(std::string_view text);

// The text up to the last token before its first semicolon, when only
// blanks, comments and semicolons follow: the text holds one statement at
// most, without what SQLite ignores after it. Empty when a second statement
// follows.
std::optional<std::string_view> soleStatement(std::string_view text);

// Whether the start of a longer text holds the longer one's first statement
// whole, so that SQLite compiles the same first statement from either: it is
// a run of complete statements as sqlite3_complete reads them (the body of a
// trigger whole, a semicolon in a string or a comment not an end), and more
// than blanks, comments and semicolons, which SQLite skips before a
// statement.
bool holdsFirstStatement(const std::string &start);

// The first word of a text after blanks and comments, or empty when the text
// begins with anything else (a quote, a parenthesis) or holds nothing.
std::string_view firstWord(std::string_view text);

// ASCII letters compared without case, as SQLite compares keywords.
bool isKeyword(std::string_view word, std::string_view keyword);

// A stored CREATE VIEW text read in its parts.
struct ViewText {
    std::string_view query; // what follows the view's name (its schema, quotes and all) and its column list, after the AS
    bool hasColumnList;     // CREATE VIEW v(x, y) AS ...: the view's columns take these names, not the query's
};

// Empty when the text does not have that shape.
std::optional<ViewText> viewText(std::string_view definition);
