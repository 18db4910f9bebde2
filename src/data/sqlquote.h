#pragma once
#include <string>
#include <string_view>
// A name as a quoted SQL identifier: in double quotes, each double quote inside doubled.
std::string quoteIdentifier(std::string_view name);
