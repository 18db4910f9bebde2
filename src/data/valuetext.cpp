#include "data/valuetext.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

std::size_t formatInteger(std::int64_t value, char *buf)
{
    auto result = std::to_chars(buf, buf + kNumberTextMax, value);
    return static_cast<std::size_t>(result.ptr - buf);
}

namespace {

// %.15g through to_chars with a precision: exact for every double, but it
// works out all 15 digits the slow way.
std::size_t formatRealPrecise(double value, char *buf)
{
    auto result = std::to_chars(buf, buf + kNumberTextMax, value, std::chars_format::general, 15);
    return static_cast<std::size_t>(result.ptr - buf);
}

} // namespace

namespace {

// A real as a decimal of at most `places` places, if it is one: w / 10^places
// for the integer w nearest to value * 10^places, when that quotient, rounded
// as the machine divides, is the value again. Gives 0 when it is not. The
// caller keeps |value * scale| below 2^53, where every integer is exact.
//
// Such a decimal D of at most 15 significant digits is what %.15g shows: a
// normal double lies within half a unit in its last place (at most 2^-53 of
// its size) of D, far inside half a step of the 15th digit (at least 5e-16
// of it), so rounding the double to 15 digits lands on D.
std::size_t formatShortDecimal(double value, int places, double scale, char *buf)
{
    const double scaled = value * scale;
    const auto whole = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (!(static_cast<double>(whole) / scale == value))
        return 0;
    const std::uint64_t magnitude = whole < 0 ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
    char *out = buf;
    if (whole < 0)
        *out++ = '-';
    // The digits of w first, where they mostly stay; the point goes in after.
    char *digits = out;
    const int count = static_cast<int>(std::to_chars(digits, buf + kNumberTextMax, magnitude).ptr - digits);
    int significant = count;
    while (significant > 1 && digits[significant - 1] == '0')
        --significant;
    const int before = count - places; // digits before the point
    // %g takes the exponent form below 1e-4 and from 1e15 on.
    if (significant > 15 || before - 1 < -4 || before - 1 >= 15)
        return 0;
    if (before <= 0) {
        // 0.000ddd: the digits move right behind the point and the zeros.
        const int shift = 2 - before;
        for (int i = significant - 1; i >= 0; --i)
            digits[i + shift] = digits[i];
        digits[0] = '0';
        digits[1] = '.';
        for (int i = 2; i < shift; ++i)
            digits[i] = '0';
        return static_cast<std::size_t>(digits + shift + significant - buf);
    }
    const int fraction = significant > before ? significant - before : 0; // fraction digits kept
    if (fraction == 0)
        return static_cast<std::size_t>(digits + before - buf);
    for (int i = before + fraction - 1; i >= before; --i)
        digits[i + 1] = digits[i];
    digits[before] = '.';
    return static_cast<std::size_t>(digits + before + 1 + fraction - buf);
}

} // namespace

// %.15g, without printf. Most reals that people store (prices, measures,
// coordinates) are short decimals, which take the cheap way above; every
// other value, and every subnormal (whose few bits break the half-unit
// bound), goes through to_chars with a precision, which is exact for all.
std::size_t formatReal(double value, char *buf)
{
    if (value == 0) {
        char *out = buf;
        if (std::signbit(value))
            *out++ = '-';
        *out++ = '0';
        return static_cast<std::size_t>(out - buf);
    }
    // Tried in the order of what is common: up to four places (prices,
    // whole numbers), a large whole number, up to eight places (coordinates).
    constexpr double kExact = 9007199254740992.0; // 2^53
    const double magnitude = std::fabs(value);
    if (magnitude >= DBL_MIN && magnitude < 1e15) {
        std::size_t n = 0;
        if (magnitude < kExact / 1e4)
            n = formatShortDecimal(value, 4, 1e4, buf);
        else
            n = formatShortDecimal(value, 0, 1, buf);
        if (n == 0 && magnitude < kExact / 1e8)
            n = formatShortDecimal(value, 8, 1e8, buf);
        if (n != 0)
            return n;
    }
    return formatRealPrecise(value, buf);
}

std::string_view valueTextView(sqlite3_stmt *stmt, int column, char *buf)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return {buf, formatInteger(sqlite3_column_int64(stmt, column), buf)};
    case SQLITE_FLOAT:
        return {buf, formatReal(sqlite3_column_double(stmt, column), buf)};
    case SQLITE_BLOB: {
        // A blob's bytes as they are: a NUL inside does not end the value.
        const void *bytes = sqlite3_column_blob(stmt, column);
        const int n = sqlite3_column_bytes(stmt, column);
        if (!bytes || n <= 0)
            return {};
        return {static_cast<const char *>(bytes), static_cast<std::size_t>(n)};
    }
    default: {
        const unsigned char *text = sqlite3_column_text(stmt, column);
        const int n = sqlite3_column_bytes(stmt, column); // after _text: the length of that text
        if (!text || n <= 0)
            return {};
        return {reinterpret_cast<const char *>(text), static_cast<std::size_t>(n)};
    }
    }
}

void recordTextViews(sqlite3_stmt *stmt, std::span<std::string_view> out, char *buf)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = valueTextView(stmt, static_cast<int>(i), buf + i * kNumberTextMax);
}

void valueText(sqlite3_stmt *stmt, int column, std::string &out)
{
    char buf[kNumberTextMax];
    const std::string_view text = valueTextView(stmt, column, buf);
    out.assign(text);
}
