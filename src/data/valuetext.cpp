#include "data/valuetext.h"

#include <charconv>
#include <sqlite3.h>

std::size_t formatInteger(std::int64_t value, char *buf)
{
    auto result = std::to_chars(buf, buf + kNumberTextMax, value);
    return static_cast<std::size_t>(result.ptr - buf);
}

// %.15g, without printf: to_chars in general format drops trailing zeros
// and takes the exponent form only where the fixed one would be longer.
std::size_t formatReal(double value, char *buf)
{
    auto result = std::to_chars(buf, buf + kNumberTextMax, value, std::chars_format::general, 15);
    return static_cast<std::size_t>(result.ptr - buf);
}

void valueText(sqlite3_stmt *stmt, int column, std::string &out)
{
    char buf[kNumberTextMax];
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        out.clear();
        return;
    case SQLITE_INTEGER:
        out.assign(buf, formatInteger(sqlite3_column_int64(stmt, column), buf));
        return;
    case SQLITE_FLOAT:
        out.assign(buf, formatReal(sqlite3_column_double(stmt, column), buf));
        return;
    case SQLITE_BLOB: {
        // A blob's bytes as they are: a NUL inside does not end the value.
        const void *bytes = sqlite3_column_blob(stmt, column);
        const int n = sqlite3_column_bytes(stmt, column);
        if (bytes && n > 0)
            out.assign(static_cast<const char *>(bytes), static_cast<std::size_t>(n));
        else
            out.clear();
        return;
    }
    default: {
        const unsigned char *text = sqlite3_column_text(stmt, column);
        const int n = sqlite3_column_bytes(stmt, column); // after _text: the length of that text
        if (text && n > 0)
            out.assign(reinterpret_cast<const char *>(text), static_cast<std::size_t>(n));
        else
            out.clear();
        return;
    }
    }
}
