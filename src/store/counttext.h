// A count as the program shows it to people: the digits with a comma before
// each group of three ("10,000,000 rows", "1,234 of 10,000,000").
#pragma once

#include <cstdint>
#include <string>

std::string withThousands(std::int64_t n);
