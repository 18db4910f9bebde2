#include "store/counttext.h"

std::string withThousands(std::int64_t n)
{
    const std::string digits = std::to_string(n);
    const std::size_t lead = digits[0] == '-' ? 1 : 0;
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma before each group of three digits, counted from the right.
        if (i > lead && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}
