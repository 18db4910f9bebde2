// A column's value read from SQLite's current row, inline for the loops
// that read every value of a result into a list.
#pragma once

#include "store/celltext.h"

#include <sqlite3.h>

#include <cstddef>

// It is reached once, through sqlite3_column_value: each sqlite3_column_*
// call looks the column up and checks the statement for a failed allocation
// again, which for a row of short values costs as much as reading them.
inline CellValue valueOf(sqlite3_value *value)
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

// The value of column i of the statement's current row. Asked again before
// the next step, it gives the same value: each is read in its own type, and
// a text that the first read turned from UTF-16 into UTF-8 is found so.
struct ColumnValues {
    sqlite3_stmt *stmt;
    CellValue operator()(std::size_t i) const { return valueOf(sqlite3_column_value(stmt, static_cast<int>(i))); }
};
