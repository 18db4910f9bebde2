/*
 * Reads cells and their text from a statement's current row, both through columnValue, so they
 * share one conversion.
 */
#include "data/valuetext.h"
#include "data/valuetext_p.h"

#include <sqlite3.h>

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
    // A number's view points into buf, so out must copy it before returning.
    char buf[kNumberTextMax];
    out.assign(valueTextView(stmt, column, buf));
}
