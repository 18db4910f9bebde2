/*
 * Turns the program's arguments into one action, with a database path or a problem text beside it,
 * and supplies the texts to print. One pass sorts the arguments into options and paths; the paths
 * are checked only when no option has chosen another action. Nothing is printed or opened here.
 */
#include "app/commandline.h"

#include <filesystem>
#include <system_error>

namespace {

// The full path, as the file dialog gives it: the label shows where the file
// is, not where the terminal was.
std::string fullPath(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Neither step needs the file to exist: "../a.db" typed in /home/u becomes /home/a.db, with
    // symbolic links left unresolved. On failure the path stays as typed.
    return error ? path : absolute.lexically_normal().string();
}

} // namespace

CommandLine readCommandLine(const std::vector<std::string> &args)
{
    CommandLine line;
    std::vector<std::string> paths;
    bool isOptionsEnd = false; // after "--" every argument is a path, "-x.db3" too
    for (const std::string &arg : args) {
        // A lone "-" and an empty argument are too short to be options and count as paths.
        if (isOptionsEnd || arg.size() < 2 || arg[0] != '-') {
            paths.push_back(arg);
        } else if (arg == "--") {
            isOptionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            // The first question answered wins; nothing else on the line matters.
            if (line.action == CommandLine::Action::Start)
                line.action = CommandLine::Action::Help;
        } else if (arg == "--version") {
            if (line.action == CommandLine::Action::Start)
                line.action = CommandLine::Action::Version;
        } else {
            // An unknown option overrides an earlier --help or --version and ends the reading at
            // once.
            line.action = CommandLine::Action::Usage;
            line.problem = "unknown option '" + arg + "'";
            return line;
        }
    }
    // Returning before the path checks lets "--help a.db b.db" show the help, not a usage error.
    if (line.action != CommandLine::Action::Start)
        return line;
    if (paths.size() > 1) {
        line.action = CommandLine::Action::Usage;
        line.problem = "one database file at a time (" + std::to_string(paths.size()) + " given)";
        return line;
    }
    if (paths.size() == 1) {
        if (paths[0].empty()) {
            line.action = CommandLine::Action::Usage;
            line.problem = "an empty file name";
            return line;
        }
        line.path = fullPath(paths[0]);
    }
    return line;
}

std::string helpText()
{
    return "Usage: velotab-browser [OPTION] [--] [DATABASE]\n"
           "Browse and query an SQLite 3 database file.\n"
           "\n"
           "  DATABASE    open this file at start, as \"Find\" would\n"
           "  -h, --help  show this text and exit\n"
           "  --version   show the version and exit\n"
           "  --          end of options: the next argument is the DATABASE,\n"
           "              even when it begins with '-'\n"
           "\n"
           "Qt reads its own settings from the environment, for instance\n"
           "QT_SCALE_FACTOR=2 to draw the window at twice the size.\n";
}

// Adjacent literals are joined at compile time, so VELOTAB_VERSION must itself be a string
// literal.
std::string versionText() { return "velotab-browser " VELOTAB_VERSION "\n"; }

std::string usageText()
{
    return "Usage: velotab-browser [OPTION] [--] [DATABASE]\n"
           "Try 'velotab-browser --help' for more.\n";
}
