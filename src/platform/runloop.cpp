#include "platform/runloop.h"

#include "platform/constants.h"
#include "platform/control.h"
#include "store/liststore.h"
#include "platform/longwork.h"
#include "platform/msgbox.h"

#include <QApplication>
#include <QFont>

#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <string>

namespace {

std::unique_ptr<QApplication> g_app;
int g_argc = 1;
char g_arg0[] = "velotab-browser";
char *g_argv[] = {g_arg0, nullptr};
int g_handlerDepth = 0; // handlers running now, one inside another's dialog
std::chrono::steady_clock::time_point g_actionStart; // see actionMilliseconds

// Tell the user, and never let a second failure escape while doing so.
void reportFailure(const char *text) noexcept
{
    try {
        MSGBOX(text, MB_OK | MB_ICONWARNING);
    } catch (...) {
    }
}

// The memory the kernel could give this process now without swapping, in
// bytes (MemAvailable of /proc/meminfo); 0 when it cannot be told.
std::uint64_t availableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (meminfo >> key >> kilobytes) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:")
            return kilobytes * 1024;
    }
    return 0;
}

} // namespace

TPlatform::TPlatform(int &argc, char **argv)
{
    // The entry has read the command line already; Qt gets none of it, so an
    // argument never turns into one of Qt's own options. Its name stays the
    // program's, whatever path started it: the desktop matches the window to
    // the desktop entry by it.
    (void)argc;
    (void)argv;
    if (!QApplication::instance()) {
        g_app = std::make_unique<QApplication>(g_argc, g_argv);
        QApplication::setApplicationName(QStringLiteral("Velotab Browser"));
        QGuiApplication::setDesktopFileName(QStringLiteral("velotab-browser"));
    }
    QApplication::setQuitOnLastWindowClosed(false);
    // A result larger than memory must end in a message, not in the kernel
    // killing the program with the user's uncommitted work. The lists may take
    // half of what is available at start: the other half is left for SQLite's
    // page cache, the strings of a row on its way into a list, Qt's painting
    // and the other programs of the desktop. Unknown memory: no limit.
    ListStore::setBudget(static_cast<std::size_t>(availableMemory() / 2));
    // The handheld's Tahoma is rarely on a Linux desktop: take the nearest
    // sans serif that is.
    QFont::insertSubstitutions(QStringLiteral("tahoma"), {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"), QStringLiteral("Verdana"),
                                                          QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
}

TPlatform::~TPlatform() { g_app.reset(); }

bool isHandlerRunning() { return g_handlerDepth > 0; }

std::int64_t actionMilliseconds()
{
    if (g_handlerDepth == 0)
        return -1;
    const auto elapsed = std::chrono::steady_clock::now() - g_actionStart;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void restartActionClock() { g_actionStart = std::chrono::steady_clock::now(); }

void dispatchEvent(const std::function<void()> &handler)
{
    // While a handler keeps the window answering, no other may start inside it.
    if (LongWork::isPumping())
        return;
    struct Depth {
        Depth()
        {
            ++g_handlerDepth;
            restartActionClock();
        }
        ~Depth() { --g_handlerDepth; }
    } depth;
    try {
        handler();
    } catch (const StoppedByUser &) {
        // The user's own choice, not a failure.
        try {
            reportStopped(false);
        } catch (...) {
        }
    } catch (const std::bad_alloc &) {
        reportFailure("Out of memory: the action could not be finished.");
    } catch (const std::exception &e) {
        reportFailure(e.what());
    } catch (...) {
        reportFailure("The action failed.");
    }
}

void TERMINATEEXECUTION(TControl *&form)
{
    if (!form)
        return;
    TControl *doomed = form;
    form = nullptr;
    doomed->FREE();
}

void RUN(TControl *&form)
{
    if (!form)
        return;
    form->SETVISIBLE(true);
    QApplication::exec();
    TERMINATEEXECUTION(form);
}
