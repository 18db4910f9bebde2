// Long work, the window's side: the window kept answering while a handler
// runs, the gate that lets only Esc in, the stop question, the kept close
// request, and the program's own posted work held back until the handler has
// ended.
#include "platform/longwork.h"
#include "platform/longwork_p.h"

#include "work/workthread.h"

#include "platform/control_p.h"
#include "platform/msgbox.h"
#include "platform/qtext_p.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPumpInterval = std::chrono::milliseconds(50); // the window answers at least this often (work on its own thread)
constexpr int kTickMs = 15; // while work runs aside: the progress line and a paint at least this often
constexpr auto kProgressDelay = std::chrono::milliseconds(500); // short work shows no progress line
// A job aside is first waited for this long without an event loop: most
// end sooner (a pragma, a prepare, a short query), and the window has
// nothing to show meanwhile. The first part of it without sleeping.
constexpr auto kQuickWait = std::chrono::microseconds(1000);
constexpr auto kQuickSpin = std::chrono::microseconds(100);

// Whether an event is the user's input, which no handler may receive while
// another one runs.
bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::FileOpen:
        return true;
    default:
        return false;
    }
}

QWidget *mainWindow()
{
    TControl *applet = APPLET();
    return applet ? qtWidget(applet) : nullptr;
}

QWidget *shownBox();

// Installed on the application while the window system is answered inside a
// handler. Only Esc gets through, as a stop request; a close request from
// outside is kept for the handler's end. The program's question box (a modal
// dialog of its own) takes its input as usual.
class InputGate : public QObject {
public:
    bool isCloseKept = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Close || type == QEvent::Quit) {
            QWidget *window = mainWindow();
            const bool isMain = type == QEvent::Quit ||
                                (window && (watched == window || watched == window->windowHandle()));
            if (!isMain)
                return false;
            isCloseKept = true;
            event->ignore();
            return true;
        }
        if (!isInput(type))
            return false;
        if (isForModalBox(watched))
            return false;
        if (type == QEvent::ShortcutOverride) {
            // Taken here, so that no shortcut or menu key fires; the key
            // itself comes as a KeyPress next.
            event->accept();
            return true;
        }
        if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            requestStop();
        return true;
    }

private:
    static bool isForModalBox(QObject *watched)
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            modal = shownBox();
        if (!modal)
            return false;
        if (watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            return w == modal || modal->isAncestorOf(w);
        }
        return watched == modal->windowHandle();
    }
};

struct State {
    int depth = 0;                       // LongWork objects alive
    int gates = 0;                       // GateUp objects alive
    bool isPumping = false;              // the gate stands: inside the pump, a wait for the work thread, or the stop question
    bool isWaitingAside = false;         // the window's thread waits for a job of the work thread
    Clock::time_point start;             // when the outermost work began
    Clock::time_point lastPump;          // when the window last answered
    bool hasPumped = false;              // the window answered at least once in this work
    InputGate gate;
    QPointer<QLabel> progress;           // the progress line, once shown
    QPointer<QWidget> box;               // a message box shown inside the work, its input let through the gate
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> deferred; // our posted work, for the end
};

State &state()
{
    static State s;
    return s;
}

QWidget *shownBox() { return state().box.data(); }

// While the window system is answered inside a handler (the pump, the stop
// question), the gate stands: only Esc and the question box's input get in,
// and SQLite's progress calls do not pump again.
class GateUp {
public:
    GateUp()
    {
        State &s = state();
        if (s.gates++ > 0)
            return;
        s.isPumping = true;
        qApp->installEventFilter(&s.gate);
    }
    ~GateUp()
    {
        State &s = state();
        if (--s.gates > 0)
            return;
        qApp->removeEventFilter(&s.gate);
        s.isPumping = false;
    }
    GateUp(const GateUp &) = delete;
    GateUp &operator=(const GateUp &) = delete;
};

// Paints the window and answers the window system, with only Esc let in.
void pump(std::int64_t rowsSoFar, Clock::time_point now)
{
    State &s = state();
    {
        const GateUp gate;
        if (now - s.start >= kProgressDelay)
            showProgress(s.progress, rowsSoFar, now - s.start);
        if (QWidget *window = mainWindow())
            window->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    s.hasPumped = true;
    s.lastPump = Clock::now();
}

// A statement that writes is stopped only after the user has agreed: SQLite
// undoes the whole open transaction with it.
bool isStopAgreed()
{
    int answer;
    {
        const GateUp gate;
        TControl *applet = APPLET();
        answer = MESSAGEBOX(applet, kStopWriteQuestion, applet ? applet->GETCAPTION() : std::string(),
                            MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_SETFOREGROUND);
    }
    state().lastPump = Clock::now();
    return answer == IDYES;
}

// A poll due on the window's thread, for work outside runAside: the window
// answers every kPumpInterval, and a stop request is taken here.
bool pollOnWindow(std::int64_t rowsSoFar, bool isWriting)
{
    State &s = state();
    if (s.isPumping)
        return false; // the question box is up: SQLite does not run meanwhile
    if (s.depth > 0) {
        const Clock::time_point now = Clock::now();
        longwork_detail::askStopWhenDue(now);
        if (now - s.lastPump >= kPumpInterval)
            pump(rowsSoFar, now);
    }
    if (!longwork_detail::g_isStopRequested.load(std::memory_order_relaxed))
        return false;
    longwork_detail::g_isStopRequested = false;
    return !isWriting || isStopAgreed();
}

// Runs loop until isDone. Once the program has been told to quit, Qt's event
// loops return at once; the wait goes on all the same, for the work thread
// must have ended before its handler may.
void runUntil(QEventLoop &loop, const bool &isDone)
{
    while (!isDone)
        if (loop.exec() < 0 && !isDone)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// While the work thread works: the stop that tests ask for, the progress
// line, and a paint of the window, so that it shows itself alive.
void tick()
{
    State &s = state();
    const Clock::time_point now = Clock::now();
    longwork_detail::askStopWhenDue(now);
    if (now - s.start >= kProgressDelay)
        showProgress(s.progress, longwork_detail::rowsSoFar(), now - s.start);
    // The window is painted anew on every tick, so that the desktop sees it
    // alive while the work goes on (a part of it alone is not painted
    // offscreen). It costs the window's thread well under a millisecond a
    // tick.
    if (QWidget *window = mainWindow())
        window->update();
}

// Whether the work thread's job ends within kQuickWait. Its news stays for
// take() unless it has ended: a stop question is put by the event loop.
bool endsAtOnce(WorkThread &work)
{
    if (spinUntil(kQuickSpin, [&] { return work.hasEnded(); }))
        return work.take() == WorkThread::Call::Done;
    pollfd wake{work.wakeFd(), POLLIN, 0};
    const auto until = Clock::now() + kQuickWait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        const timespec timeout{0, static_cast<long>(left)};
        const int ready = ::ppoll(&wake, 1, &timeout, nullptr);
        if (ready > 0) {
            if (!work.hasEnded())
                return false;
            return work.take() == WorkThread::Call::Done;
        }
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// The stop question, put by the window's thread for the work thread.
bool askStopWrite()
{
    const bool isYes = isStopAgreed();
    return isYes;
}

// What the window does for long work: it waits for the work thread behind
// the gate, and takes the polls of work that runs on its own thread.
class Window : public WorkWindow {
public:
    Window() { setWorkWindow(this); }

    bool isWaitable() override
    {
        const State &s = state();
        return s.depth > 0 && !s.isWaitingAside && qApp;
    }

    void waitAside(WorkThread &work) override
    {
        State &s = state();
        // Many short jobs in a row still let the window answer as often as
        // work on its own thread does: once that is due, at once.
        const bool isPumpDue = Clock::now() - s.lastPump >= kPumpInterval;
        if (!isPumpDue && endsAtOnce(work))
            return;
        {
            const GateUp gate;
            if (isPumpDue)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            s.isWaitingAside = true;
            struct Waiting {
                ~Waiting() { state().isWaitingAside = false; }
            } waiting;
            QEventLoop loop;
            bool isDone = false;
            const auto onNews = [&] {
                for (;;) {
                    switch (work.take()) {
                    case WorkThread::Call::Done:
                        isDone = true;
                        loop.quit();
                        return;
                    case WorkThread::Call::Question:
                        work.answer(askStopWrite());
                        continue;
                    case WorkThread::Call::None:
                        return;
                    }
                }
            };
            QSocketNotifier notifier(work.wakeFd(), QSocketNotifier::Read);
            QObject::connect(&notifier, &QSocketNotifier::activated, &loop, onNews);
            QTimer ticker;
            ticker.setInterval(kTickMs);
            QObject::connect(&ticker, &QTimer::timeout, &loop, tick);
            ticker.start();
            onNews();
            runUntil(loop, isDone);
        }
        s.hasPumped = true;
        s.lastPump = Clock::now();
    }

    bool pollHere(std::int64_t rowsSoFar, bool isWriting) override { return pollOnWindow(rowsSoFar, isWriting); }
};

// Put in place as the program starts, before any handler runs.
Window g_window;

} // namespace

LongWork::LongWork()
{
    State &s = state();
    if (s.depth++ > 0)
        return;
    s.start = s.lastPump = Clock::now();
    s.hasPumped = false;
    longwork_detail::armStopAfter(s.start);
    s.gate.isCloseKept = false;
}

LongWork::~LongWork()
{
    State &s = state();
    if (--s.depth > 0)
        return;
    longwork_detail::disarmStopAfter();
    delete s.progress.data();
    // Input that came after the last pump is refused too: it was given while
    // the window showed the work going on.
    if (s.hasPumped) {
        const GateUp gate;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    longwork_detail::g_isStopRequested = false; // an Esc after the last statement stops nothing later
    auto deferred = std::move(s.deferred);
    s.deferred.clear();
    for (auto &[context, work] : deferred)
        if (context)
            QMetaObject::invokeMethod(context.data(), std::move(work), Qt::QueuedConnection);
    if (s.gate.isCloseKept) {
        s.gate.isCloseKept = false;
        if (QWidget *window = mainWindow())
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }
}

bool LongWork::isRunning() { return state().depth > 0; }
bool LongWork::isPumping() { return state().isPumping; }

void execInWork(QDialog *box)
{
    State &s = state();
    const GateUp gate;
    const QPointer<QWidget> outer = s.box;
    s.box = box;
    QEventLoop loop;
    bool isAnswered = false;
    QObject::connect(box, &QDialog::finished, &loop, [&] {
        isAnswered = true;
        loop.quit();
    });
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
    runUntil(loop, isAnswered);
    s.box = outer;
}

void endProgressForBox()
{
    State &s = state();
    if (s.depth > 0 && !s.isWaitingAside)
        delete s.progress.data();
}

void postOwnWork(QObject *context, std::function<void()> work)
{
    State &s = state();
    if (s.depth > 0) {
        s.deferred.emplace_back(context, std::move(work));
        return;
    }
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void reportStopped(bool owned)
{
    TControl *applet = APPLET();
    MESSAGEBOX(owned ? applet : nullptr, kStatementStopped, applet ? applet->GETCAPTION() : std::string(),
               MB_OK | MB_ICONINFORMATION | (owned ? MB_SETFOREGROUND : 0u));
}
