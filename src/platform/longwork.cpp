// Long work: the window kept answering while a handler runs, the progress
// line, Esc, the kept close request, and the program's own posted work held
// back until the handler has ended.
#include "platform/longwork.h"
#include "platform/longwork_p.h"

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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace longwork_detail {
unsigned g_countdown = 1;
std::atomic<bool> g_isStopRequested{false};
} // namespace longwork_detail

using longwork_detail::g_isStopRequested;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kCallsPerClockRead = 64;     // a clock read costs as much as a record's fill step; few are read
constexpr auto kPumpInterval = std::chrono::milliseconds(50); // the window answers at least this often (work on its own thread)
constexpr int kTickMs = 15; // while work runs aside: the progress line and a paint at least this often
constexpr auto kProgressDelay = std::chrono::milliseconds(500); // short work shows no progress line
constexpr int kProgressHeight = 18;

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
    int stopAfterMs = 0;                 // tests: a stop is asked for after this long; 0: never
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

// Tests: when this work's stop is asked for (steady-clock nanoseconds; 0:
// never, or asked for already). Either thread may find it due: the work
// thread at its next look, the window's thread at its next tick, whichever
// comes first.
std::atomic<std::int64_t> g_stopAfterDeadline{0};

std::int64_t steadyNs(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The stop that a test asked for after a time, asked for once it is due.
void askStopWhenDue(Clock::time_point now)
{
    std::int64_t deadline = g_stopAfterDeadline.load(std::memory_order_relaxed);
    if (deadline != 0 && steadyNs(now) >= deadline && g_stopAfterDeadline.compare_exchange_strong(deadline, 0))
        requestStop();
}

std::atomic<std::int64_t> g_rowsSoFar{-1}; // what the work thread last told of the records read, for the progress line
thread_local bool t_isAside = false;       // this thread runs a job of runAside

// The work thread: one job at a time. The job, its end and the stop question
// pass under one mutex, which also orders everything else the job shares
// with the window's thread (SQLite's handles, the lists' stores): the window's
// thread does not touch them while it waits. It is woken through an eventfd,
// so that the work thread calls nothing of Qt.
class WorkThread {
public:
    enum class Call {
        None,     // nothing new
        Done,     // the job has ended
        Question, // the job asks whether to stop the statement that writes
    };

    WorkThread() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_thread(start()) {}
    ~WorkThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_isQuitting = true;
        }
        m_changed.notify_all();
        m_thread.join();
        ::close(m_wake);
    }
    WorkThread(const WorkThread &) = delete;
    WorkThread &operator=(const WorkThread &) = delete;

    int wakeFd() const { return m_wake; }

    void submit(const std::function<void()> *job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_job = job;
            m_isDone = false;
            m_error = nullptr;
        }
        m_changed.notify_all();
    }

    // On the window's thread, once woken: what the work thread has to say.
    Call take()
    {
        std::uint64_t count = 0;
        while (::read(m_wake, &count, sizeof count) > 0) {
        }
        const std::lock_guard lock(m_mutex);
        if (m_isDone)
            return Call::Done;
        if (m_isAsking && !m_isQuestionTaken) {
            m_isQuestionTaken = true;
            return Call::Question;
        }
        return Call::None;
    }

    void answer(bool isYes)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_isYes = isYes;
            m_isAsking = false;
        }
        m_changed.notify_all();
    }

    std::exception_ptr error()
    {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }

    // On the work thread: the question put to the window's thread, the job
    // held here until it is answered.
    bool ask()
    {
        std::unique_lock lock(m_mutex);
        m_isAsking = true;
        m_isQuestionTaken = false;
        wake();
        m_changed.wait(lock, [this] { return !m_isAsking; });
        return m_isYes;
    }

private:
    std::thread start()
    {
        // One malloc arena for both threads. A thread of its own would get an
        // arena of its own, and the rows a fill stores there would never use
        // the pages that the list's old rows, freed on the window's thread,
        // give back: every fill would fault in fresh, zeroed memory. Only one
        // of the two threads works at a time, so the shared arena's lock is
        // never contended.
        ::mallopt(M_ARENA_MAX, 1);
        return std::thread([this] { serve(); });
    }

    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }

    void serve()
    {
        t_isAside = false;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_job != nullptr || m_isQuitting; });
            if (m_isQuitting)
                return;
            const std::function<void()> *job = m_job;
            lock.unlock();
            std::exception_ptr error;
            t_isAside = true;
            try {
                (*job)();
            } catch (...) {
                error = std::current_exception();
            }
            t_isAside = false;
            lock.lock();
            m_job = nullptr;
            m_error = error;
            m_isDone = true;
            wake();
        }
    }

    int m_wake;                                // eventfd: the window's thread reads it to learn of news
    std::mutex m_mutex;
    std::condition_variable m_changed;         // a job, an answer or the end was handed over
    const std::function<void()> *m_job = nullptr; // the job to run, until it has ended
    bool m_isDone = false;                     // the job has ended
    std::exception_ptr m_error;                // what it threw
    bool m_isAsking = false;                   // the job waits for the stop question's answer
    bool m_isQuestionTaken = false;            // the window's thread has put the question up
    bool m_isYes = false;                      // the answer
    bool m_isQuitting = false;                 // the program ends
    std::thread m_thread;                      // last: starts once the rest is in place
};

WorkThread &workThread()
{
    static WorkThread thread;
    return thread;
}

std::string withThousands(std::int64_t n)
{
    const std::string digits = std::to_string(n);
    const std::size_t lead = digits[0] == '-' ? 1 : 0;
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma before each group of three digits, counted from the right.
        if (i > lead && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Where the progress line stands: over the bottom of the panel in front, as
// far as the screen shows it, in the client area's coordinates.
QRect progressStrip(TControl *applet)
{
    QWidget *client = applet->impl()->client;
    const std::vector<TControl *> panels = applet->children();
    QRect area = client->rect();
    if (!panels.empty())
        area = qtWidget(panels.front())->geometry().intersected(client->rect());
    return QRect(area.left(), area.bottom() + 1 - kProgressHeight, area.width(), kProgressHeight);
}

// The line over the bottom of the panel in front.
void showProgress(std::int64_t rowsSoFar, Clock::duration elapsed)
{
    State &s = state();
    TControl *applet = APPLET();
    if (!applet)
        return;
    QWidget *client = applet->impl()->client;
    if (!s.progress) {
        auto *label = new QLabel(client);
        label->setObjectName(QStringLiteral("PROGRESS"));
        label->setTextFormat(Qt::PlainText);
        label->setAutoFillBackground(true);
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setIndent(3);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        label->setFont(client->font());
        label->setGeometry(progressStrip(applet));
        label->show();
        s.progress = label;
    }
    s.progress->raise();
    std::string text;
    if (rowsSoFar >= 0) {
        text = "Reading\u2026 " + withThousands(rowsSoFar) + (rowsSoFar == 1 ? " row" : " rows");
    } else {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        text = "Running\u2026 " + std::to_string(seconds) + " s";
    }
    s.progress->setText(qs(text + " \u00B7 Esc stops"));
}

// Paints the window and answers the window system, with only Esc let in.
void pump(std::int64_t rowsSoFar, Clock::time_point now)
{
    State &s = state();
    {
        const GateUp gate;
        if (now - s.start >= kProgressDelay)
            showProgress(rowsSoFar, now - s.start);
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

} // namespace

namespace longwork_detail {

bool pollDue(std::int64_t rowsSoFar, bool isWriting)
{
    g_countdown = kCallsPerClockRead;
    if (t_isAside) {
        // The window's thread paints and takes Esc meanwhile; here only the
        // stop request is looked at.
        g_rowsSoFar.store(rowsSoFar, std::memory_order_relaxed);
        if (g_stopAfterDeadline.load(std::memory_order_relaxed) != 0)
            askStopWhenDue(Clock::now());
        if (!g_isStopRequested.exchange(false))
            return false;
        return !isWriting || workThread().ask();
    }
    State &s = state();
    if (s.isPumping)
        return false; // the question box is up: SQLite does not run meanwhile
    if (s.depth > 0) {
        const Clock::time_point now = Clock::now();
        askStopWhenDue(now);
        if (now - s.lastPump >= kPumpInterval)
            pump(rowsSoFar, now);
    }
    if (!g_isStopRequested.load(std::memory_order_relaxed))
        return false;
    g_isStopRequested = false;
    return !isWriting || isStopAgreed();
}

} // namespace longwork_detail

namespace {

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
    askStopWhenDue(now);
    if (now - s.start >= kProgressDelay)
        showProgress(g_rowsSoFar.load(std::memory_order_relaxed), now - s.start);
    // The window is painted anew on every tick, so that the desktop sees it
    // alive while the work goes on (a part of it alone is not painted
    // offscreen). It costs the window's thread well under a millisecond a
    // tick.
    if (QWidget *window = mainWindow())
        window->update();
}

// The stop question, put by the window's thread for the work thread.
bool askStopWrite()
{
    const bool isYes = isStopAgreed();
    return isYes;
}

} // namespace

bool isAside() { return t_isAside; }

void runAside(const std::function<void()> &job)
{
    State &s = state();
    if (t_isAside || s.depth == 0 || s.isWaitingAside || !qApp) {
        job();
        return;
    }
    WorkThread &work = workThread();
    g_rowsSoFar.store(-1, std::memory_order_relaxed);
    work.submit(&job);
    {
        const GateUp gate;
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
    if (std::exception_ptr error = work.error())
        std::rethrow_exception(error);
}

LongWork::LongWork()
{
    State &s = state();
    if (s.depth++ > 0)
        return;
    s.start = s.lastPump = Clock::now();
    s.hasPumped = false;
    g_stopAfterDeadline = s.stopAfterMs > 0 ? steadyNs(s.start + std::chrono::milliseconds(s.stopAfterMs)) : 0;
    s.gate.isCloseKept = false;
}

LongWork::~LongWork()
{
    State &s = state();
    if (--s.depth > 0)
        return;
    g_stopAfterDeadline = 0;
    delete s.progress.data();
    // Input that came after the last pump is refused too: it was given while
    // the window showed the work going on.
    if (s.hasPumped) {
        const GateUp gate;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    g_isStopRequested = false; // an Esc after the last statement stops nothing later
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

void requestStop() { g_isStopRequested = true; }

void setStopAfterMs(int ms) { state().stopAfterMs = ms; }
int stopAfterMs() { return state().stopAfterMs; }

void reportStopped(bool owned)
{
    TControl *applet = APPLET();
    MESSAGEBOX(owned ? applet : nullptr, kStatementStopped, applet ? applet->GETCAPTION() : std::string(),
               MB_OK | MB_ICONINFORMATION | (owned ? MB_SETFOREGROUND : 0u));
}
