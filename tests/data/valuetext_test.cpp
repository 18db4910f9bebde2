// The text shown for each kind of stored value, read through a real query.
#include "data/valuetext.h"
#include "layersession.h"

#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

struct ValueCase {
    const char *name;
    const char *expression; // a SQL expression whose value is shown
    std::string text;       // what the user sees, byte for byte
};

const ValueCase kValues[] = {
    {"Null", "NULL", ""},
    {"Zero", "0", "0"},
    {"Negative", "-42", "-42"},
    {"LargestInteger", "9223372036854775807", "9223372036854775807"},
    {"SmallestInteger", "-9223372036854775808", "-9223372036854775808"},
    {"WholeReal", "1.0", "1"},
    {"Tenth", "0.1", "0.1"},
    {"Third", "1.0 / 3", "0.333333333333333"},
    {"LargeReal", "1e20", "1e+20"},
    {"NegativeReal", "-2.5", "-2.5"},
    {"RealBeyondFifteenDigits", "123456789012345678.0", "1.23456789012346e+17"},
    {"SmallReal", "0.0001", "0.0001"},
    {"TinyReal", "0.00001", "1e-05"},
    {"NegativeZero", "-0.0", "-0"},
    {"Infinity", "1e999", "inf"},
    {"EmptyText", "''", ""},
    {"NonAsciiText", "'Grüße, 日本語 — ok'", "Grüße, 日本語 — ok"},
    {"TextWithNul", "CAST(x'610062' AS TEXT)", std::string("a\0b", 3)},
    {"BlobWithNul", "x'41004200ff'", std::string("A\0B\0\xff", 5)},
    {"EmptyBlob", "x''", ""},
    {"NumericText", "'007'", "007"},
};

class ValueText : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueText, ShowsTheStoredValue)
{
    // Stored in a table of no declared type, so no affinity changes the value.
    LayerSession db;
    db.exec("CREATE TABLE t(v)");
    db.exec(std::string("INSERT INTO t VALUES(") + GetParam().expression + ")");
    TSQLQuery &q = db.open("SELECT v, v FROM t");
    ASSERT_FALSE(q.EOF_());
    EXPECT_EQ(q.FIELDS(0).ASSTRING(), GetParam().text);
    // A second read of the same record, through another field, agrees.
    EXPECT_EQ(std::string(q.FIELDS(1).asText()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueText, ::testing::ValuesIn(kValues),
                         [](const auto &info) { return std::string(info.param.name); });

std::string printfText(double value)
{
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.15g", value);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string realText(double value)
{
    char buf[kNumberTextMax];
    return std::string(buf, formatReal(value, buf));
}

// The real format must be exactly printf's %.15g, over every kind of double:
// random bit patterns reach subnormals and the extreme exponents, random
// short decimals reach the cases where rounding to 15 digits carries over.
TEST(ValueText, RealsAgreeWithPrintf)
{
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<int> digits(1, 17);
    std::uniform_int_distribution<int> exponent(-30, 30);
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 5; ++i) {
        double value;
        if (i % 2 == 0) {
            const std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value))
                continue;
        } else {
            const std::uint64_t mantissa = random() % 100000000000000000ULL;
            value = static_cast<double>(mantissa) / std::pow(10.0, digits(random)) * std::pow(10.0, exponent(random));
        }
        if (realText(value) != printfText(value)) {
            ++mismatches;
            ADD_FAILURE() << "value " << printfText(value) << " shows as " << realText(value);
        }
    }
    for (double edge : {0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 999999999999999.5,
                        0.9999999999999995, 1e15, 1e16, 1e-4, 1e-5})
        EXPECT_EQ(realText(edge), printfText(edge));
}

// How many reals the test below checks: VELOTAB_REALS_SAMPLE, or a million.
// The format was proven once on 10^8 and more; a change to it deserves such
// a run again (VELOTAB_REALS_SAMPLE=100000000, about a minute).
long long realsSample()
{
    const char *text = std::getenv("VELOTAB_REALS_SAMPLE");
    const long long n = text ? std::atoll(text) : 0;
    return n > 0 ? n : 1'000'000;
}

// Every exponent a double has, from both sides, with the values that sit
// where a 15-digit rounding is hardest to get right:
//   any bit pattern       every binary exponent, subnormals included;
//   decimals              1 to 17 digits times every power of ten a double reaches;
//   near ties             a 16-digit decimal ending in 5 (halfway between two
//                         15-digit ones) and the doubles on either side of it;
//   whole and half        integers and halves around 10^15, where exact ties are;
//   two places            n / 100 for n of every length up to past 10^15, as
//                         prices are, and the doubles on either side of it.
TEST(ValueText, RealsOfEveryMagnitudeAgreeWithPrintf)
{
    const long long sample = realsSample();
    std::mt19937_64 random(20251224);
    std::uniform_int_distribution<int> digitCount(1, 17);
    std::uniform_int_distribution<int> power(-340, 308);
    char text[64];
    auto decimal = [&](std::uint64_t digits, int exponent) {
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(digits), exponent);
        return std::strtod(text, nullptr);
    };
    long long checked = 0;
    int mismatches = 0;
    auto check = [&](double value) {
        if (!std::isfinite(value))
            return;
        ++checked;
        for (const double v : {value, -value})
            if (realText(v) != printfText(v) && ++mismatches <= 5)
                ADD_FAILURE() << "value " << printfText(v) << " (" << std::hexfloat << v << std::defaultfloat
                              << ") shows as " << realText(v);
    };
    std::uniform_int_distribution<int> centsDigits(1, 17);
    for (long long i = 0; checked < sample && mismatches < 5; ++i) {
        switch (i % 5) {
        case 3: {
            std::uint64_t cents = random() % 100000000000000000ULL;
            for (int n = centsDigits(random); n < 17; ++n)
                cents /= 10;
            const double value = decimal(cents, -2);
            check(value);
            check(std::nextafter(value, 0.0));
            check(std::nextafter(value, HUGE_VAL));
            break;
        }
        case 0: {
            const std::uint64_t bits = random();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            check(value);
            break;
        }
        case 1: {
            std::uint64_t digits = random() % 100000000000000000ULL;
            for (int n = digitCount(random); n < 17; ++n)
                digits /= 10;
            check(decimal(digits, power(random)));
            break;
        }
        case 2: {
            // d.dddddddddddddd5 times a power of ten: exactly halfway at 15 digits.
            const std::uint64_t digits = (random() % 900000000000000ULL + 100000000000000ULL) * 10 + 5;
            const double value = decimal(digits, power(random));
            check(value);
            check(std::nextafter(value, 0.0));
            check(std::nextafter(value, HUGE_VAL));
            break;
        }
        default: {
            const double whole = static_cast<double>(random() % 20000000000000000ULL);
            check(whole);
            check(whole + 0.5);
            check(std::nextafter(whole + 0.5, 0.0));
            break;
        }
        }
    }
    EXPECT_GE(checked, sample);
    for (double edge : {0.01, 0.05, 0.005, 0.015, 0.1, 0.5, 55.3, 99999.99, 9999999999999.99, 99999999999999.9,
                        999999999999999.0, 1e13, 1e13 - 0.01, 0.3 - 0.1, 1.005, 2.675, 1e-2 / 3,
                        5e-324, 1e-323, 2.2250738585072009e-308, 2.2250738585072014e-308, 1.7976931348623157e308,
                        999999999999999.5, 999999999999999.4, 99999999999999.95, 0.9999999999999995, 9.999999999999995e-5,
                        1e15, 1e16, 1e-4, 1e-5, 1e22, 1e23, 0.1, 1.0 / 3})
        check(edge);
}

TEST(ValueText, IntegersUseTheirDigits)
{
    std::vector<std::int64_t> values = {INT64_MIN, INT64_MIN + 1, -1, 0, 7, 12345678, 99999999, 100000000, INT64_MAX};
    // Each side of every power of ten, both signs: the digits' word and its
    // leading zeros, and where the short way gives way to the long one.
    for (std::int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
        for (std::int64_t v : {p - 1, p, p + 1, 9 * p, 10 * p - 1})
            values.insert(values.end(), {v, -v});
    for (std::int64_t value : values) {
        char buf[kNumberTextMax];
        EXPECT_EQ(std::string(buf, formatInteger(value, buf)), std::to_string(value));
    }
}

} // namespace
