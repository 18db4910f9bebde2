// SQL text read as SQLite's tokenizer reads it, without compiling anything:
// blanks and comments skipped, quoted names and strings taken whole. For the
// few places where the layer must know what a text is before SQLite sees it.
#pragma once

#include <optional>
#include <string_view>

// Only blanks, comments and semicolons: SQLite compiles nothing from it.
bool isOnlySeparators(std::string_view text);

// The text up to the last token before its first semicolon, when only
// blanks, comments and semicolons follow: the text holds one statement at
// most, without what SQLite ignores after it. Empty when a second statement
// follows.
std::optional<std::string_view> soleStatement(std::string_view text);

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
