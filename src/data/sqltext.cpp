/*
 * Splits SQL text into tokens and answers small questions about it: where a lone statement ends,
 * which word comes first, what query a CREATE VIEW text holds. A Lexer walks the text once from
 * left to right, and the functions below pull tokens from it until they can decide. Results are
 * views into the caller's text, with nothing copied, so that text must outlive them. Apart from
 * sqlite3_complete, SQLite is not called.
 */
#include "data/sqltext.h"

#include <sqlite3.h>

#include <cstddef>

namespace {

enum class Kind {
    End,    // nothing left
    Word,   // a keyword or a bare name
    Quoted, // '...', "...", `...` or [...]
    Other,  // any other character, one at a time
};

// The text keeps its quotes and doubled quotes as written; a default Token is the End mark.
struct Token {
    Kind kind = Kind::End;
    std::string_view text;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// SQLite takes every byte of a multi-byte character as part of a name.
bool isWordChar(char c)
{
    // Where char is signed, bytes from 0x80 up are negative, and the last comparison would fail
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
           u >= 0x80;
}

// Holds a view and a position that only moves forward. A call to next() that does not return End
// consumes at least one character, which is what lets the callers' loops finish.
class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    // The position after blanks and comments. An unclosed comment runs to the
    // end of the text, as SQLite reads it.
    std::size_t skipBlanks()
    {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (isBlank(c)) {
                ++m_pos;
            } else if (c == '-' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '-') {
                const auto eol = m_text.find('\n', m_pos);
                m_pos = eol == std::string_view::npos ? m_text.size() : eol + 1;
            } else if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '*') {
                const auto end = m_text.find("*/", m_pos + 2);
                m_pos = end == std::string_view::npos ? m_text.size() : end + 2;
            } else {
                break;
            }
        }
        return m_pos;
    }

    Token next()
    {
        skipBlanks();
        if (m_pos >= m_text.size())
            return {};
        const std::size_t start = m_pos;
        const char c = m_text[m_pos];
        if (isWordChar(c)) {
            while (m_pos < m_text.size() && isWordChar(m_text[m_pos]))
                ++m_pos;
            return {Kind::Word, m_text.substr(start, m_pos - start)};
        }
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            ++m_pos;
            for (;;) {
                const auto at = m_text.find(close, m_pos);
                if (at == std::string_view::npos) {
                    m_pos = m_text.size(); // unclosed: SQLite fails on it
                    // The rest of the text becomes a single Other token, so a semicolon after an
                    // open quote is not taken for a separator.
                    return {Kind::Other, m_text.substr(start)};
                }
                m_pos = at + 1;
                // A doubled quote stands for one inside the name; brackets
                // have no such escape.
                if (close != ']' && m_pos < m_text.size() && m_text[m_pos] == close) {
                    // In 'it''s' the quote at 3 is followed by another at 4, so the search resumes
                    // at 5 and ends with the quote at 6: one token of seven characters.
                    ++m_pos;
                    continue;
                }
                return {Kind::Quoted, m_text.substr(start, m_pos - start)};
            }
        }
        ++m_pos;
        return {Kind::Other, m_text.substr(start, 1)};
    }

    std::size_t position() const { return m_pos; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool isName(const Token &t) { return t.kind == Kind::Word || t.kind == Kind::Quoted; }
// The size test keeps out the long Other token of an unclosed quote.
bool is(const Token &t, char c) { return t.kind == Kind::Other && t.text.size() == 1 && t.text[0] == c; }
// A quoted "AS" is a name and does not match the keyword.
bool isWord(const Token &t, std::string_view keyword) { return t.kind == Kind::Word && isKeyword(t.text, keyword); }

} // namespace

bool isKeyword(std::string_view word, std::string_view keyword)
{
    if (word.size() != keyword.size())
        return false;
    // Equal lengths, checked above, keep keyword[i] in range.
    for (std::size_t i = 0; i < word.size(); ++i) {
        char a = word[i], b = keyword[i];
        if (a >= 'a' && a <= 'z')
            a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = static_cast<char>(b - 'a' + 'A');
        if (a != b)
            return false;
    }
    return true;
}

bool isOnlySeparators(std::string_view text)
{
    Lexer lexer(text);
    for (;;) {
        const Token t = lexer.next();
        if (t.kind == Kind::End)
            return true;
        if (!is(t, ';'))
            return false;
    }
}

// For "SELECT 1 ; -- x" the end stays at 8, after the 1, and the rest passes as separators, giving
// "SELECT 1". Empty text or a lone semicolon gives an empty view, not nullopt.
std::optional<std::string_view> soleStatement(std::string_view text)
{
    Lexer lexer(text);
    std::size_t end = 0; // after the statement's last token
    for (;;) {
        const Token t = lexer.next();
        if (t.kind == Kind::End)
            return text.substr(0, end);
        if (is(t, ';')) {
            if (!isOnlySeparators(text.substr(lexer.position())))
                return std::nullopt;
            return text.substr(0, end);
        }
        end = lexer.position();
    }
}

bool holdsFirstStatement(const std::string &start)
{
    // A lone ";" counts as complete for sqlite3_complete, hence the second test.
    return sqlite3_complete(start.c_str()) != 0 && !isOnlySeparators(start);
}

std::string_view firstWord(std::string_view text)
{
    Lexer lexer(text);
    const Token t = lexer.next();
    return t.kind == Kind::Word ? t.text : std::string_view();
}

std::optional<ViewText> viewText(std::string_view definition)
{
    Lexer lexer(definition);
    Token t = lexer.next();
    if (!isWord(t, "CREATE"))
        return std::nullopt;
    t = lexer.next();
    if (isWord(t, "TEMP") || isWord(t, "TEMPORARY"))
        t = lexer.next();
    if (!isWord(t, "VIEW"))
        return std::nullopt;
    t = lexer.next();
    if (isWord(t, "IF")) {
        if (!isWord(lexer.next(), "NOT") || !isWord(lexer.next(), "EXISTS"))
            return std::nullopt;
        t = lexer.next();
    }
    // [schema.]name
    if (!isName(t))
        return std::nullopt;
    t = lexer.next();
    if (is(t, '.')) {
        if (!isName(lexer.next()))
            return std::nullopt;
        t = lexer.next();
    }
    // The column list: names in parentheses, whatever they hold.
    const bool hasColumnList = is(t, '(');
    if (hasColumnList) {
        // Parentheses inside a quoted column name belong to its token and do not change the depth.
        int depth = 1;
        while (depth > 0) {
            t = lexer.next();
            if (t.kind == Kind::End)
                return std::nullopt;
            if (is(t, '('))
                ++depth;
            else if (is(t, ')'))
                --depth;
        }
        t = lexer.next();
    }
    if (!isWord(t, "AS"))
        return std::nullopt;
    // Blanks and comments after AS are dropped, but whatever trails the query stays in it. Nothing
    // after AS gives an empty query, not nullopt.
    return ViewText{definition.substr(lexer.skipBlanks()), hasColumnList};
}
