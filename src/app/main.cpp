// The program entry: read the command line, build the form, run the message
// loop, release the window.
#include "app/commandline.h"
#include "data/globals.h"
#include "form/unit1.h"
#include "platform/runloop.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static bool hasEnv(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

int main(int argc, char **argv)
{
    const CommandLine line = readCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(helpText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(versionText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Usage:
        std::fprintf(stderr, "velotab-browser: %s\n%s", line.problem.c_str(), usageText().c_str());
        return 2;
    case CommandLine::Action::Start:
        break;
    }

    // Without a window system Qt would abort with advice to reinstall the
    // program; say what is missing instead.
    if (!hasEnv("QT_QPA_PLATFORM") && !hasEnv("DISPLAY") && !hasEnv("WAYLAND_DISPLAY")) {
        std::fputs("velotab-browser: no display: start it in a desktop session, under Xvfb (xvfb-run), or with "
                   "QT_QPA_PLATFORM=offscreen\n",
                   stderr);
        return 1;
    }

    TPlatform platform(argc, argv);
    NEWFORM1(FORM1, nullptr);
    TControl *form = FORM1->FORM;
    if (!line.path.empty()) {
        // Shown first: showing brings the About panel up, and the file's
        // summary must lie over it.
        form->SETVISIBLE(true);
        dispatchEvent([&] { FORM1->openGivenFile(line.path); });
    }
    dispatchEvent([&] { FORM1->tellKeptOldContents(); });
    RUN(form);
    // The open database is closed; a transaction still open is not committed.
    releaseDataAccess();
    return 0;
}
