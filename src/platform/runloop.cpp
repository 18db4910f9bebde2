#include "platform/runloop.h"

#include "platform/constants.h"
#include "platform/control.h"
#include "platform/msgbox.h"

#include <QApplication>
#include <QFont>

#include <exception>
#include <memory>
#include <new>

namespace {

std::unique_ptr<QApplication> g_app;
int g_argc = 1;
char g_arg0[] = "velotab-browser";
char *g_argv[] = {g_arg0, nullptr};

// Tell the user, and never let a second failure escape while doing so.
void reportFailure(const char *text) noexcept
{
    try {
        MSGBOX(text, MB_OK | MB_ICONWARNING);
    } catch (...) {
    }
}

} // namespace

TPlatform::TPlatform(int &argc, char **argv)
{
    (void)argc;
    (void)argv; // the program reads no command line
    if (!QApplication::instance()) {
        g_app = std::make_unique<QApplication>(g_argc, g_argv);
        QApplication::setApplicationName(QStringLiteral("Velotab Browser"));
    }
    QApplication::setQuitOnLastWindowClosed(false);
    // The handheld's Tahoma is rarely on a Linux desktop: take the nearest
    // sans serif that is.
    QFont::insertSubstitutions(QStringLiteral("tahoma"), {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"), QStringLiteral("Verdana"),
                                                          QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
}

TPlatform::~TPlatform() { g_app.reset(); }

void dispatchEvent(const std::function<void()> &handler)
{
    try {
        handler();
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
