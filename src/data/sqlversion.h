#pragma once
#include <string>
// The version of the SQLite library the program runs on.
std::string sqliteVersionText();
