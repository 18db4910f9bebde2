#pragma once
#include <string>
// The version of the Qt library the program runs on.
std::string qtVersionText();
