// The text of a list's cell: the value-to-text rule, for a value as SQLite
// gave it. It lives beside the list's store, which keeps values and makes
// their text only when one is asked for.
#include "store/celltext.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace {

// %.15g through to_chars with a precision: exact for every double, but it
// works out all 15 digits the slow way.
std::size_t formatRealPrecise(double value, char *buf)
{
    auto result = std::to_chars(buf, buf + kNumberTextMax, value, std::chars_format::general, 15);
    return static_cast<std::size_t>(result.ptr - buf);
}

__extension__ typedef unsigned __int128 Uint128; // GCC's and Clang's 128-bit integer

// 10^k as a 64-bit mantissa m (top bit set) and a binary exponent:
// 10^k = m * 2^exponent within half a unit of m's last place, for k from
// kPowMin to kPowMax. Worked out at compile time from 128-bit mantissas,
// whose truncation after each step stays far below that half unit.
struct Power10 {
    std::uint64_t mantissa;
    int exponent;
};

constexpr int kPowMin = -300; // 10^-300: for the largest doubles
constexpr int kPowMax = 340;  // 10^340: for the smallest subnormals

struct Power10Table {
    Power10 at[kPowMax - kPowMin + 1];
};

constexpr Power10 rounded(Uint128 m, int exponent)
{
    std::uint64_t top = static_cast<std::uint64_t>(m >> 64);
    const bool up = (static_cast<std::uint64_t>(m) >> 63) != 0;
    if (up && ++top == 0)
        return {std::uint64_t(1) << 63, exponent + 65};
    return {top, exponent + 64};
}

constexpr Power10Table makePower10Table()
{
    Power10Table t{};
    const Uint128 one = Uint128(1) << 127;
    // Upwards: times ten, then shifted back under 2^128 (3 or 4 bits).
    Uint128 m = one;
    int exponent = -127;
    for (int k = 0; k <= kPowMax; ++k) {
        t.at[k - kPowMin] = rounded(m, exponent);
        const Uint128 low = Uint128(static_cast<std::uint64_t>(m)) * 10;
        const Uint128 high = Uint128(static_cast<std::uint64_t>(m >> 64)) * 10 + (low >> 64);
        const int shift = 64 - __builtin_clzll(static_cast<std::uint64_t>(high >> 64));
        m = (high << (64 - shift)) | (static_cast<std::uint64_t>(low) >> shift);
        exponent += shift;
    }
    // Downwards: a tenth, then shifted up to the top bit, the remainder's
    // share filling the bits that come in.
    m = one;
    exponent = -127;
    for (int k = -1; k >= kPowMin; --k) {
        const Uint128 q = m / 10;
        const Uint128 r = m % 10;
        const int shift = __builtin_clzll(static_cast<std::uint64_t>(q >> 64));
        m = (q << shift) | ((r << shift) / 10);
        exponent -= shift;
        t.at[k - kPowMin] = rounded(m, exponent);
    }
    return t;
}

constexpr Power10Table kPower10 = makePower10Table();

// 10^k as the nearest double or close to it: only a first guess of the
// decimal exponent, which the digits then confirm.
constexpr int kHintMin = -330;
constexpr int kHintMax = 310;
struct PowerHints {
    double at[kHintMax - kHintMin + 1];
};

constexpr PowerHints makePowerHints()
{
    PowerHints h{};
    double p = 1;
    for (int k = 0; k <= 308; ++k) {
        h.at[k - kHintMin] = p;
        if (k < 308)
            p *= 10;
    }
    for (int k = 309; k <= kHintMax; ++k)
        h.at[k - kHintMin] = __builtin_huge_val();
    p = 1;
    for (int k = 0; k >= kHintMin; --k) {
        h.at[k - kHintMin] = p;
        p /= 10;
    }
    return h;
}

constexpr PowerHints kPowerHints = makePowerHints();

constexpr std::uint64_t kLow15 = 100'000'000'000'000;   // 10^14: the smallest 15-digit number
constexpr std::uint64_t kHigh15 = 1'000'000'000'000'000; // 10^15

const char kExponentDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of n < 10^8 as eight bytes of 0 to 9, the first digit in the
// lowest byte (the first in memory on this little-endian machine): halves,
// quarters and single digits split apart in lanes of one 64-bit word.
inline std::uint64_t digitBytes8(std::uint32_t n)
{
    std::uint64_t v = (n / 10'000) | (std::uint64_t(n % 10'000) << 32);
    std::uint64_t q = ((v * 10'486) >> 20) & 0x0000007F0000007FULL; // each lane / 100
    v = q | ((v - q * 100) << 16);
    q = ((v * 103) >> 10) & 0x000F000F000F000FULL; // each lane / 10
    return q | ((v - q * 10) << 8);
}

static_assert(std::endian::native == std::endian::little, "the digits are laid out in a little-endian word");

} // namespace

// A number of fewer than nine digits goes through the digits' word, its
// leading zeros shifted out; a longer one through to_chars.
std::size_t formatInteger(std::int64_t value, char *buf)
{
    if (value > -100'000'000 && value < 100'000'000) {
        const bool isNegative = value < 0;
        const auto n = static_cast<std::uint32_t>(isNegative ? -value : value);
        const std::uint64_t digits = digitBytes8(n);
        const int leading = digits != 0 ? __builtin_ctzll(digits) / 8 : 7; // zero digits before the first, all but one for 0
        const std::uint64_t text = (digits >> (8 * leading)) + 0x3030303030303030ULL;
        buf[0] = '-';
        std::memcpy(buf + isNegative, &text, sizeof text);
        return static_cast<std::size_t>(isNegative + 8 - leading);
    }
    auto result = std::to_chars(buf, buf + kNumberTextMax, value);
    return static_cast<std::size_t>(result.ptr - buf);
}

namespace {

// The %.15g text of the 15 digits of n (10^14 <= n < 10^15) times
// 10^(decimalExponent - 14): the exponent form below 1e-4 and from 1e15 on,
// otherwise plain; no trailing zeros after the point, no point without a
// digit after it. The digits are one 128-bit word, the point goes in by
// shifting it, and each piece is stored whole: no digit is stored and then
// read back, so nothing waits on a store that a wider load spans.
std::size_t layOut(bool isNegative, std::uint64_t n, int decimalExponent, char *buf)
{
    const std::uint64_t high = digitBytes8(static_cast<std::uint32_t>(n / 100'000'000)); // a leading 0, 7 digits
    const std::uint64_t low = digitBytes8(static_cast<std::uint32_t>(n % 100'000'000));  // 8 digits
    // Trailing zero digits are the top bytes that are zero.
    const int trailing = low != 0 ? __builtin_clzll(low) / 8 : 8 + __builtin_clzll(high) / 8;
    const int significant = 15 - trailing;
    const Uint128 ascii = (Uint128(0x0030303030303030ULL) << 64) | 0x3030303030303030ULL; // "0" x 15
    const Uint128 digits = ((high >> 8) | (Uint128(low) << 56)) + ascii;
    char *out = buf;
    *out = '-';
    out += isNegative;
    const int x = decimalExponent;
    auto put = [](char *at, Uint128 bytes) { std::memcpy(at, &bytes, sizeof bytes); };
    auto withPoint = [&](int before) { // the point after `before` digits
        const Uint128 head = digits & ((Uint128(1) << (8 * before)) - 1);
        return head | (Uint128('.') << (8 * before)) | ((digits >> (8 * before)) << (8 * (before + 1)));
    };
    if (x < -4 || x >= 15) {
        if (significant > 1) {
            put(out, withPoint(1));
            out += significant + 1;
        } else {
            put(out, digits);
            out += 1;
        }
        const int e = x < 0 ? -x : x;
        char tail[8] = {'e', x < 0 ? '-' : '+', kExponentDigits[2 * (e % 100)], kExponentDigits[2 * (e % 100) + 1]};
        if (e >= 100) {
            tail[2] = static_cast<char>('0' + e / 100);
            tail[3] = kExponentDigits[2 * (e % 100)];
            tail[4] = kExponentDigits[2 * (e % 100) + 1];
        }
        std::memcpy(out, tail, 8);
        out += e >= 100 ? 5 : 4;
    } else if (x >= 0) {
        const int whole = x + 1; // digits before the point, all of them among the 15
        if (significant > whole) {
            put(out, withPoint(whole));
            out += significant + 1;
        } else {
            put(out, digits);
            out += whole;
        }
    } else {
        std::memcpy(out, "0.000000", 8);
        out += 1 - x; // "0." and the zeros after the point
        put(out, digits);
        out += significant;
    }
    return static_cast<std::size_t>(out - buf);
}

} // namespace

// %.15g, without printf. The double's exact value f * 2^e is multiplied by
// a 64-bit 10^k (one 128-bit product), k chosen so that the product's whole
// part has 15 digits; those are printf's digits once rounded by the
// product's fraction. The 10^k is off by at most 2^-64 of itself, so the
// product is off by less than a 2^-14 part of its last unit: only a
// fraction within four times that of one half could round the other way,
// and such a value (an exact tie among them, like 999999999999999.5) goes
// to to_chars with a precision, which is exact for all. So do infinities
// and NaNs. Proven against printf on 10^8 doubles of every magnitude and
// on the halfway cases (the test's VELOTAB_REALS_SAMPLE).
std::size_t formatReal(double value, char *buf)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool isNegative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t f = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased == 0x7FF)
        return formatRealPrecise(value, buf);
    if (biased == 0 && f == 0) {
        char *out = buf;
        if (isNegative)
            *out++ = '-';
        *out++ = '0';
        return static_cast<std::size_t>(out - buf);
    }
    // Two places or fewer, as prices and most typed values have. When the
    // value is the double nearest to n / 100 for a whole n below 10^15 (one
    // division says so), printf's 15 digits are n's: the value lies within
    // half a unit of its own last place of n / 100, and a 15-digit step is
    // over four times that unit. Such a value is 0.01 or more and below
    // 10^13, so it has no exponent; trailing zeros after the point go.
    const double hundredfold = value * 100.0;
    if (std::fabs(hundredfold) < 1e15) {
        const auto n = static_cast<std::int64_t>(hundredfold + (hundredfold < 0 ? -0.5 : 0.5));
        if (static_cast<double>(n) / 100.0 == value) {
            char *out = buf;
            *out = '-';
            out += isNegative;
            const std::uint64_t cents = static_cast<std::uint64_t>(isNegative ? -n : n);
            out += formatInteger(static_cast<std::int64_t>(cents / 100), out);
            const auto fraction = static_cast<unsigned>(cents % 100);
            if (fraction != 0) {
                out[0] = '.';
                out[1] = static_cast<char>('0' + fraction / 10);
                out[2] = static_cast<char>('0' + fraction % 10);
                out += fraction % 10 != 0 ? 3 : 2;
            }
            return static_cast<std::size_t>(out - buf);
        }
    }
    int e;
    if (biased == 0) { // subnormal: the same value with f's top bit at bit 52
        const int shift = __builtin_clzll(f) - 11;
        f <<= shift;
        e = -1074 - shift;
    } else {
        f |= std::uint64_t(1) << 52;
        e = biased - 1075;
    }
    // value = f * 2^e with 2^52 <= f < 2^53: 10^x <= |value| < 10^(x+1) for
    // x = floor((e + 52) * log10(2)) or the one above, which a comparison
    // tells; should the comparison be a hair off, the loop corrects x.
    int x = ((e + 52) * 78913) >> 18;
    x += std::fabs(value) >= kPowerHints.at[x + 1 - kHintMin]; // x + 1 <= 309: always in the table
    for (int attempt = 0; attempt < 4; ++attempt) {
        const Power10 p = kPower10.at[14 - x - kPowMin];
        const Uint128 product = Uint128(f) * p.mantissa;
        const int shift = -(e + p.exponent); // 64 to 72 here
        const std::uint64_t whole = static_cast<std::uint64_t>(product >> shift);
        if (whole >= kHigh15) {
            ++x;
            continue;
        }
        if (whole < kLow15) {
            --x;
            continue;
        }
        const Uint128 fraction = product & ((Uint128(1) << shift) - 1);
        const Uint128 half = Uint128(1) << (shift - 1);
        const Uint128 error = (product >> 62) + 1; // four times the worst the 10^k's rounding can do
        const Uint128 distance = fraction > half ? fraction - half : half - fraction;
        if (distance <= error)
            break; // too close to call
        std::uint64_t n = whole + (fraction > half ? 1 : 0);
        int decimalExponent = x;
        if (n == kHigh15) {
            n = kLow15;
            ++decimalExponent;
        }
        return layOut(isNegative, n, decimalExponent, buf);
    }
    return formatRealPrecise(value, buf);
}

std::string_view cellText(const CellValue &value, char *buf)
{
    switch (value.kind) {
    case CellValue::Kind::Integer:
        return {buf, formatInteger(value.integer, buf)};
    case CellValue::Kind::Real:
        return {buf, formatReal(value.real, buf)};
    case CellValue::Kind::Text:
        break;
    }
    return value.text;
}

CellText::CellText(const CellValue &value)
{
    if (value.kind == CellValue::Kind::Text) {
        m_data = value.text.data();
        m_size = value.text.size();
    } else {
        m_size = cellText(value, m_buf).size();
    }
}

std::ostream &operator<<(std::ostream &out, const CellText &text) { return out << text.view(); }
