#include "data/valuetext.h"

#include <sqlite3.h>

namespace {

// One column's value. It is reached once, through sqlite3_column_value:
// each sqlite3_column_* call looks the column up and checks the statement
// for a failed allocation again, which for a row of short values costs as
// much as reading them.
CellValue valueOf(sqlite3_value *value)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return CellValue::ofNull();
    case SQLITE_INTEGER:
        return CellValue::ofInteger(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
        return CellValue::ofReal(sqlite3_value_double(value));
    case SQLITE_BLOB: {
        // A blob's bytes as they are: a NUL inside does not end the value.
        const void *bytes = sqlite3_value_blob(value);
        const int n = sqlite3_value_bytes(value);
        if (!bytes || n <= 0)
            return CellValue::ofNull();
        return CellValue::ofBlob({static_cast<const char *>(bytes), static_cast<std::size_t>(n)});
    }
    default: {
        const unsigned char *text = sqlite3_value_text(value);
        const int n = sqlite3_value_bytes(value); // after _text: the length of that text
        if (!text || n <= 0)
            return {};
        return CellValue::ofText({reinterpret_cast<const char *>(text), static_cast<std::size_t>(n)});
    }
    }
}

} // namespace

CellValue columnValue(sqlite3_stmt *stmt, int column) { return valueOf(sqlite3_column_value(stmt, column)); }

void recordValues(sqlite3_stmt *stmt, std::span<CellValue> out)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = columnValue(stmt, static_cast<int>(i));
}

std::string_view valueTextView(sqlite3_stmt *stmt, int column, char *buf)
{
    return cellText(columnValue(stmt, column), buf);
}

void valueText(sqlite3_stmt *stmt, int column, std::string &out)
{
    char buf[kNumberTextMax];
    out.assign(valueTextView(stmt, column, buf));
}
