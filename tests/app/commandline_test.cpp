// The command line: a database to open at start, --help and --version, and
// what a wrong line gets — read by the function the entry calls, and by the
// built program itself without any display.
#include "app/commandline.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Action = CommandLine::Action;

std::string here(const std::string &name) { return (std::filesystem::current_path() / name).lexically_normal().string(); }

struct LineCase {
    const char *name;
    std::vector<std::string> args;
    Action action;
    std::string path;    // expected path (Start)
    std::string problem; // a part of the problem's text (Usage)
};

} // namespace

TEST(CommandLine, EachLineGivesItsAction)
{
    const LineCase cases[] = {
        {"nothing", {}, Action::Start, "", ""},
        {"an absolute path", {"/data/club.db3"}, Action::Start, "/data/club.db3", ""},
        {"a relative path is made full", {"club.db3"}, Action::Start, here("club.db3"), ""},
        {"dots are taken out", {"/data/./old/../club.db3"}, Action::Start, "/data/club.db3", ""},
        {"a name with blanks", {"/data/my club.db3"}, Action::Start, "/data/my club.db3", ""},
        {"a lone dash is a file name", {"-"}, Action::Start, here("-"), ""},
        {"after -- a dash starts a name", {"--", "-club.db3"}, Action::Start, here("-club.db3"), ""},
        {"--help", {"--help"}, Action::Help, "", ""},
        {"-h", {"-h"}, Action::Help, "", ""},
        {"--version", {"--version"}, Action::Version, "", ""},
        {"the first question wins", {"--version", "--help"}, Action::Version, "", ""},
        {"a question with a path", {"club.db3", "--help"}, Action::Help, "", ""},
        {"an unknown option", {"--verbose"}, Action::Usage, "", "unknown option '--verbose'"},
        {"an unknown short option", {"-x"}, Action::Usage, "", "unknown option '-x'"},
        {"Qt's own option is not taken", {"-platform", "offscreen"}, Action::Usage, "", "unknown option '-platform'"},
        {"an unknown option beside --help", {"--help", "--verbose"}, Action::Usage, "", "'--verbose'"},
        {"two paths", {"a.db3", "b.db3"}, Action::Usage, "", "2 given"},
        {"three paths", {"a.db3", "b.db3", "c.db3"}, Action::Usage, "", "3 given"},
        {"-- then two paths", {"--", "a.db3", "b.db3"}, Action::Usage, "", "2 given"},
        {"an empty name", {""}, Action::Usage, "", "empty"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = readCommandLine(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.path, c.path);
        if (c.action == Action::Usage) {
            EXPECT_NE(line.problem.find(c.problem), std::string::npos) << line.problem;
        }
    }
}

// Each option the line takes is in the help text, on a line of its own that
// begins with it, and the help text names no option the line refuses.
TEST(CommandLine, HelpNamesEveryOptionItTakes)
{
    const struct {
        const char *option;
        std::vector<std::string> args; // a line that uses it
        const char *helpLineStart;
    } cases[] = {
        {"-h", {"-h"}, "  -h, --help "},
        {"--help", {"--help"}, "  -h, --help "},
        {"--version", {"--version"}, "  --version "},
        {"--", {"--", "-club.db3"}, "  -- "},
    };
    const std::string help = helpText();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_NE(readCommandLine(c.args).action, Action::Usage);
        std::string line = "\n";
        line += c.helpLineStart;
        EXPECT_NE(help.find(line), std::string::npos) << help;
    }
    // Every option the help text lists is one of those above.
    std::size_t at = 0;
    int listed = 0;
    while ((at = help.find("\n  -", at)) != std::string::npos) {
        ++at;
        ++listed;
    }
    EXPECT_EQ(listed, 3) << help; // "-h, --help", "--version", "--"
    EXPECT_NE(usageText().find("[--]"), std::string::npos);
}

// The program answers these before it reaches the window system: no display,
// no Qt platform named.
TEST(CommandLine, TheProgramAnswersWithoutADisplay)
{
    struct Case {
        const char *name;
        QStringList args;
        int exitCode;
        std::string out;       // the whole standard output
        std::string errStart;  // how standard error begins
    };
    const Case cases[] = {
        {"--help", {"--help"}, 0, helpText(), ""},
        {"--version", {"--version"}, 0, versionText(), ""},
        {"an unknown option", {"--verbose"}, 2, "", "velotab-browser: unknown option '--verbose'\n" + usageText()},
        {"two paths", {"a.db3", "b.db3"}, 2, "", "velotab-browser: one database file at a time (2 given)\n" + usageText()},
        // A start needs a window system: one line that says what to do.
        {"a start", {}, 1, "",
         "velotab-browser: no display: start it in a desktop session, under Xvfb (xvfb-run), or with "
         "QT_QPA_PLATFORM=offscreen\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VELOTAB_BROWSER), c.args);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        EXPECT_EQ(program.readAllStandardOutput().toStdString(), c.out);
        EXPECT_EQ(program.readAllStandardError().toStdString(), c.errStart);
    }
    EXPECT_EQ(versionText(), "velotab-browser " VELOTAB_VERSION "\n");
}
