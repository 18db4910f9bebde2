// The command line: a database file to open at start, or a question about
// the program. It is read before the window system is reached, so --help and
// --version answer without a display.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Start, Help, Version, Usage };
    Action action = Action::Start;
    std::string path;    // the database to open at start, absolute; empty for none
    std::string problem; // what was wrong with the line (Usage)
};

// Reads the arguments after the program's name.
CommandLine readCommandLine(const std::vector<std::string> &args);

std::string helpText();    // --help, on standard output
std::string versionText(); // --version, on standard output
std::string usageText();   // after a problem, on standard error
