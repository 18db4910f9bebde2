// Long work: while a handler queries, the window answers and shows how far it
// has come; only Esc gets in. Esc stops a reading statement at once and a
// writing one after a question; the handler then ends as for a failure at
// that step, with its own box saying the statement was stopped.
#include "support/testsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/control_p.h"
#include "platform/longwork.h"
#include "platform/menu.h"
#include "platform/runloop.h"
#include "work/longwork.h"
#include "work/workthread.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;

const char *const kSchema = R"(
    CREATE TABLE small(a, b);
    INSERT INTO small VALUES (1, 'one'), (2, 'two');
    CREATE VIEW big AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000000)
        SELECT x, 'row ' || x AS label FROM c;
    CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c;
)";

// Events from outside the handler, as the window system's arrive: posted to
// receiver after each delay from now. A thread of the test's keeps the time;
// each event is made and posted on the window's thread, as soon as that
// thread answers its events (inside the handler, once the handler lets the
// window answer). An event made on the test's thread would reach the window's
// thread through Qt's event queue alone, whose lock ThreadSanitizer does not
// see; the eventfd between the two threads it does. What is due and not yet
// posted at the end is posted then.
class OutsidePosts {
public:
    OutsidePosts(QObject *receiver, std::vector<int> delaysMs, std::function<QEvent *()> make)
        : m_receiver(receiver), m_make(std::move(make)), m_due(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          m_notifier(m_due, QSocketNotifier::Read),
          m_thread([due = m_due, delaysMs = std::move(delaysMs), start = std::chrono::steady_clock::now()] {
              for (int ms : delaysMs) {
                  std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
                  const std::uint64_t one = 1;
                  [[maybe_unused]] const ssize_t n = ::write(due, &one, sizeof one);
              }
          })
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { postDue(); });
    }
    ~OutsidePosts()
    {
        m_thread.join();
        postDue();
        m_notifier.setEnabled(false);
        ::close(m_due);
    }
    OutsidePosts(const OutsidePosts &) = delete;
    OutsidePosts &operator=(const OutsidePosts &) = delete;

private:
    void postDue()
    {
        std::uint64_t count = 0;
        if (::read(m_due, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            return;
        for (; count > 0; --count)
            QCoreApplication::postEvent(m_receiver, m_make());
    }

    QObject *m_receiver;
    std::function<QEvent *()> m_make;
    int m_due; // eventfd: the test's thread counts the events that are due
    QSocketNotifier m_notifier;
    std::thread m_thread; // last: starts once the rest is in place
};

// The user's Esc, pressed after each delay from now.
class EscPresses : public OutsidePosts {
public:
    EscPresses(QWidget *window, std::vector<int> delaysMs)
        : OutsidePosts(window, std::move(delaysMs),
                       [] { return new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier); })
    {
    }
};

// Runs check once, from inside the running handler, when ms have passed.
// The timer is the test's own: the window answers its system while the
// handler works, so it fires there.
void during(int ms, std::function<void()> check, bool &hasRun)
{
    QTimer::singleShot(ms, [check = std::move(check), &hasRun] {
        hasRun = true;
        check();
    });
}

// The message box on screen: inside a handler's work it is not modal to Qt.
QMessageBox *shownMessageBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

QLabel *progressLine(TFORM1 *f) { return qtWidget(f->FORM)->findChild<QLabel *>(QStringLiteral("PROGRESS")); }

struct Env {
    TempDir dir;
    ScriptedAnswerer dialogs;
    FormSession session;
    std::string path = dir.file("work.db");
    TFORM1 *f() const { return session.form(); }
    QWidget *window() const { return qtWidget(f()->FORM); }

    explicit Env(const char *schema = kSchema)
    {
        makeDatabase(path, schema);
        session.open(dialogs, path);
    }
    void list(const std::string &name) { session.onObject(name, f()->BUTTON7); }
    void run(const std::string &sql)
    {
        f()->MAINMENU1->CHOOSE(N4);
        f()->SQLCMD->SETCAPTION(sql);
        FormSession::click(f()->BUTTON2);
    }
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxCall &b : dialogs.boxes)
            texts.push_back(b.text);
        return texts;
    }
};

// ---- Esc on a statement that reads ----

enum class Action { List, Run };

struct StopCase {
    const char *name;
    Action action;
    const char *what; // the object listed, or the text run
};

const StopCase kStops[] = {
    {"ListLargeView", Action::List, "big"},
    {"ListEndlessView", Action::List, "endless"},
    {"RunLargeQuery", Action::Run, "select x, label from big"},
    {"RunEndlessQuery", Action::Run, "select x from endless"},
    // No row yet when Esc comes: the open itself is stopped.
    {"RunEndlessCount", Action::Run, "select count(*) from endless"},
    // A reading statement typed as a statement: run without its rows.
    {"RunEndlessStatement", Action::Run, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c"},
};

class EscStopsReading : public ::testing::TestWithParam<StopCase> {};

TEST_P(EscStopsReading, HandlerEndsAsForAFailureAndSaysStopped)
{
    const StopCase &c = GetParam();
    Env e;
    // What the lists held before: the viewer from an earlier "List", the
    // result list from an earlier "Run".
    e.list("small");
    FormSession::click(e.f()->BUTTON10);
    e.run("select b from small");
    const Rows viewer = FormSession::cells(e.f()->LISTBROW);
    ASSERT_EQ(viewer, (Rows{{"1", "one"}, {"2", "two"}}));
    e.dialogs.boxes.clear();
    {
        EscPresses esc(e.window(), {300});
        if (c.action == Action::List)
            e.list(c.what);
        else
            e.run(c.what);
    }
    ASSERT_EQ(e.boxTexts(), (std::vector<std::string>{kStatementStopped}));
    const MessageBoxCall &box = e.dialogs.boxes[0];
    EXPECT_EQ(box.flags & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(box.title, e.f()->FORM->GETCAPTION());
    EXPECT_EQ(e.f()->FORM->CURSOR(), IDC_ARROW);
    EXPECT_EQ(progressLine(e.f()), nullptr);
    // Nothing half-filled stays; the viewer keeps what it held.
    EXPECT_EQ(FormSession::cells(e.f()->LISTBROW), viewer);
    if (c.action == Action::List) {
        EXPECT_EQ(e.session.topPanel(), e.f()->PNLTABLE);
        EXPECT_EQ(box.owner, nullptr);
        // The stopped result is ended: a later NEXT does not start it again.
        ASSERT_TRUE(QUERY->ACTIVE());
        EXPECT_TRUE(QUERY->EOF_());
        EXPECT_NO_THROW(QUERY->NEXT());
        EXPECT_TRUE(QUERY->EOF_());
    } else {
        EXPECT_EQ(e.session.topPanel(), e.f()->PNLBROWSER);
        EXPECT_EQ(box.owner, e.f()->FORM);
        EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"No Result"}}));
    }
    // The next statement runs as usual.
    e.dialogs.boxes.clear();
    e.run("select count(*) from small");
    EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"2"}}));
    EXPECT_TRUE(e.dialogs.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, EscStopsReading, ::testing::ValuesIn(kStops),
                         [](const auto &info) { return std::string(info.param.name); });

// "Find" of a file whose schema takes long to read: stopped, the database
// counts as not opened and the earlier one's list stays on the panel.
TEST(LongWork, StoppedFindKeepsTheEarlierList)
{
    Env e("CREATE TABLE good(a);");
    ASSERT_TRUE(CONNECT);
    TempDir dir;
    const std::string many = dir.file("many.db");
    // 20000 views, written straight into the schema table: made one by one
    // they would take SQLite seconds.
    makeDatabase(many, "PRAGMA writable_schema = ON;"
                       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000)"
                       " INSERT INTO sqlite_master SELECT 'view', 'v' || x, 'v' || x, 0,"
                       " 'CREATE VIEW v' || x || ' AS SELECT ' || x || ' AS n' FROM c;");
    e.dialogs.boxes.clear();
    {
        StopAfterGuard stop(5); // Esc as soon as the work has begun
        e.session.open(e.dialogs, many);
    }
    EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{kStatementStopped}));
    EXPECT_FALSE(CONNECT);
    EXPECT_EQ(FormSession::cells(e.f()->LISTTBL), (Rows{{"good", "table"}}));
    // The panel reads as after any failure of the summary: the location
    // says the open failed, the size is the new file's, and the rest is the
    // earlier database's.
    EXPECT_EQ(e.f()->LBLDBLOC->GETCAPTION(), "Error loading database");
    EXPECT_EQ(e.f()->LBLDBLOC1->GETCAPTION(), "Status = Connected");
    EXPECT_EQ(e.f()->LBLDBLOC2->GETCAPTION(), "Size = " + std::to_string(std::filesystem::file_size(many) / 1024) + " KB");
    EXPECT_EQ(e.f()->LBLDBLOC6->GETCAPTION(), "Table = 1");
    EXPECT_EQ(e.f()->LBLDBLOC7->GETCAPTION(), "View = 0");
    EXPECT_EQ(e.f()->FORM->CURSOR(), IDC_ARROW);
    // Found again without a stop, it opens.
    e.dialogs.boxes.clear();
    e.session.open(e.dialogs, many);
    EXPECT_TRUE(CONNECT);
    EXPECT_EQ(e.f()->LISTTBL->LVCOUNT(), 20000);
}

// Waiting for another program's lock is work too: Esc gives the wait up,
// in "Run" as in "Find" (whose queries are fixed and end on any file, but
// may have to wait).
TEST(LongWork, EscEndsTheWaitForALock)
{
    Env e;
    LockHolder other(e.path);
    e.run("COMMIT"); // no lock of ours stands in the other program's way
    ASSERT_TRUE(other.lock(LockHolder::Exclusive)) << other.output();
    e.dialogs.boxes.clear();
    {
        EscPresses esc(e.window(), {300});
        e.run("select a from small");
    }
    EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{kStatementStopped}));
    EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"No Result"}}));
    e.dialogs.boxes.clear();
    {
        EscPresses esc(e.window(), {300});
        e.session.open(e.dialogs, e.path);
    }
    EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{kStatementStopped}));
    EXPECT_FALSE(CONNECT);
    other.release();
    e.dialogs.boxes.clear();
    e.session.open(e.dialogs, e.path);
    ASSERT_TRUE(CONNECT);
    e.run("select a from small");
    EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"1"}, {"2"}}));
}

// ---- Esc on a statement that writes ----

// The first Esc is answered No and the write goes on; the second Yes: the
// whole open transaction is undone, and the next statement begins a new one.
TEST(LongWork, EscOnAWriteAsksThenUndoesTheTransaction)
{
    Env e("CREATE TABLE t(a); INSERT INTO t VALUES (1);");
    e.run("INSERT INTO t VALUES (2)"); // uncommitted, in the transaction the program holds
    e.dialogs.answer(IDNO);
    e.dialogs.answer(IDYES);
    {
        EscPresses esc(e.window(), {300, 700});
        e.run("CREATE TABLE w AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) "
              "SELECT x FROM c");
    }
    ASSERT_EQ(e.boxTexts(), (std::vector<std::string>{kStopWriteQuestion, kStopWriteQuestion, kStatementStopped}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(e.dialogs.boxes[static_cast<std::size_t>(i)].flags,
                  MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_SETFOREGROUND);
        EXPECT_EQ(e.dialogs.boxes[static_cast<std::size_t>(i)].owner, e.f()->FORM);
    }
    EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"No Result"}}));
    // Another program sees the file as at the last COMMIT.
    EXPECT_EQ(queryColumn(e.path, "SELECT a FROM t"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(queryColumn(e.path, "SELECT count(*) FROM sqlite_master WHERE name = 'w'"),
              (std::vector<std::string>{"0"}));
    // A new transaction: the next change waits for a COMMIT, and the undone
    // row does not come back with it.
    e.dialogs.boxes.clear();
    e.run("INSERT INTO t VALUES (3)");
    EXPECT_EQ(queryColumn(e.path, "SELECT a FROM t"), (std::vector<std::string>{"1"}));
    e.run("COMMIT");
    EXPECT_TRUE(e.dialogs.boxes.empty());
    EXPECT_EQ(queryColumn(e.path, "SELECT a FROM t ORDER BY a"), (std::vector<std::string>{"1", "3"}));
}

// A query that writes from inside it (the ANALYZE of pragma_optimize) is a
// write to stop as well: the question comes first, and Yes undoes the whole
// transaction, the change typed before it too. The next change begins a new
// one and waits for its COMMIT.
TEST(LongWork, AStopInsideAQueryThatWritesAsksFirst)
{
    Env e("CREATE TABLE t(a INTEGER PRIMARY KEY, b); CREATE INDEX tb ON t(b);"
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) "
          "INSERT INTO t SELECT x, x % 7 FROM c;");
    e.run("SELECT count(*) FROM t WHERE b = 3"); // the index used: optimize will analyse t
    e.run("UPDATE t SET b = -1 WHERE a = 1");
    e.dialogs.answer(IDYES);
    {
        // The first look at the clock after a millisecond comes inside the
        // ANALYZE, which takes many of them.
        const StopAfterGuard stop(1);
        e.run("SELECT * FROM pragma_optimize");
    }
    EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{kStopWriteQuestion, kStatementStopped}));
    e.dialogs.boxes.clear();
    e.run("UPDATE t SET b = -1 WHERE a = 2");
    EXPECT_EQ(queryColumn(e.path, "SELECT a FROM t WHERE b = -1"), std::vector<std::string>{});
    EXPECT_EQ(queryColumn(e.path, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"),
              std::vector<std::string>{"0"});
    e.run("COMMIT");
    EXPECT_TRUE(e.dialogs.boxes.empty());
    EXPECT_EQ(queryColumn(e.path, "SELECT a FROM t WHERE b = -1"), std::vector<std::string>{"2"});
}

// The real question box takes its own keys and clicks while the main window
// takes none: Enter gives its default, No; a click on Yes stops the write.
TEST(LongWork, TheRealQuestionBoxAnswers)
{
    Env e("CREATE TABLE t(a);");
    ScriptedAnswerer *scripted = &e.dialogs;
    setDialogAnswerer(nullptr); // Qt's own boxes from here; the scripted answerer puts itself back
    std::vector<std::string> seen;
    int answered = 0;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QMessageBox *box = shownMessageBox();
        if (!box)
            return;
        seen.push_back(box->text().toStdString());
        QAbstractButton *yes = box->button(QMessageBox::Yes);
        if (yes && answered++ > 0)
            QTest::mouseClick(yes, Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key_Return); // the question's default, or the last box's OK
    });
    answerer.start(20);
    {
        EscPresses esc(e.window(), {300, 700});
        e.run("INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) "
              "SELECT x FROM c");
    }
    answerer.stop();
    setDialogAnswerer(scripted);
    EXPECT_EQ(seen, (std::vector<std::string>{kStopWriteQuestion, kStopWriteQuestion, kStatementStopped}));
    EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"No Result"}}));
    e.run("SELECT count(*) FROM t");
    EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"0"}}));
}

// ---- jobs handed to the work thread ----

// Most jobs end before the window would have answered anything: the window's
// thread waits for them without its event loop. A job that asks the stop
// question at once, one that throws, and many short ones after a long one
// end as they would through the loop.
TEST(LongWork, ShortJobsAsideEndAsLongOnes)
{
    Env e;
    e.dialogs.answer(IDYES);
    e.dialogs.answer(IDNO);
    const LongWork work;
    std::vector<bool> answers;
    for (int i = 0; i < 2; ++i)
        runAside([&] { answers.push_back(workThread().ask()); });
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{kStopWriteQuestion, kStopWriteQuestion}));
    EXPECT_THROW(runAside([] { throw std::runtime_error("the job's own failure"); }), std::runtime_error);
    int ran = 0;
    runAside([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++ran;
    });
    for (int i = 0; i < 1000; ++i)
        runAside([&] { ++ran; });
    EXPECT_EQ(ran, 1001);
    EXPECT_EQ(e.dialogs.boxes.size(), 2u);
    // Short jobs one after another for longer than the window may wait: it
    // answers meanwhile, a call posted to it among the rest.
    std::atomic<bool> isCalled = false;
    QTimer::singleShot(0, e.window(), [&] { isCalled = true; });
    bool isCalledMeanwhile = false;
    for (int i = 0; i < 400 && !isCalledMeanwhile; ++i)
        runAside([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            isCalledMeanwhile = isCalled;
        });
    EXPECT_TRUE(isCalledMeanwhile);
}

// ---- input while a handler works ----

TEST(LongWork, ClicksKeysAndTheMenuAreRefused)
{
    Env e;
    e.run("select b from small");
    FormSession::select(e.f()->LISTDATA, 0);
    e.dialogs.boxes.clear();
    bool hasRun = false;
    bool nestedRan = false;
    during(
        300,
        [&] {
            // "Detail" would raise the viewer; "Tools" would open its menu.
            QTest::mouseClick(qtWidget(e.f()->BUTTON3), Qt::LeftButton);
            auto *bar = e.window()->findChild<QMenuBar *>(QStringLiteral("MAINMENU1"));
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().at(0)).center());
            QTest::keyClick(qtWidget(e.f()->SQLCMD), Qt::Key_X);
            QTest::keyClick(e.window(), Qt::Key_F10);
            dispatchEvent([&] { nestedRan = true; });
        },
        hasRun);
    {
        StopAfterGuard stop(800);
        e.run("select x from endless");
    }
    ASSERT_TRUE(hasRun);
    EXPECT_FALSE(nestedRan);
    EXPECT_EQ(e.boxTexts(), (std::vector<std::string>{kStatementStopped}));
    EXPECT_EQ(e.session.topPanel(), e.f()->PNLBROWSER);
    EXPECT_EQ(e.f()->SQLCMD->GETCAPTION(), "select x from endless");
    auto *bar = e.window()->findChild<QMenuBar *>(QStringLiteral("MAINMENU1"));
    QMenu *tools = bar->actions().at(0)->menu();
    ASSERT_NE(tools, nullptr);
    EXPECT_FALSE(tools->isVisible());
    EXPECT_EQ(bar->activeAction(), nullptr);
    // Afterwards the same click opens the menu.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().at(0)).center());
    FormSession::settle();
    EXPECT_TRUE(tools->isVisible());
    tools->hide();
}

// A close from outside while a handler works is kept: the handler finishes,
// then the program ends.
TEST(LongWork, OutsideCloseEndsTheProgramAfterTheHandler)
{
    Env e;
    QWidget *window = e.window();
    struct CloseSeen : QObject {
        bool wasDuringWork = false;
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Close) {
                ++count;
                wasDuringWork = wasDuringWork || LongWork::isRunning();
            }
            return false;
        }
    } seen;
    window->installEventFilter(&seen);
    bool isHandlerDone = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(30000);
    QTimer::singleShot(0, [&] {
        {
            // The desktop's close request arrives at the window while "Run" works.
            const OutsidePosts closer(window->windowHandle(), {200}, [] { return new QCloseEvent; });
            e.run("select count(*) from (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                  "6000000) SELECT x FROM c)");
        }
        isHandlerDone = true;
    });
    QEventLoop loop;
    const int code = loop.exec();
    watchdog.stop();
    window->removeEventFilter(&seen);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(isHandlerDone);
    EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"6000000"}}));
    EXPECT_EQ(seen.count, 1);
    EXPECT_FALSE(seen.wasDuringWork);
    EXPECT_TRUE(e.dialogs.boxes.empty());
}

// ---- the progress line ----

struct ProgressCase {
    const char *name;
    const char *sql;
    const char *start;  // the line starts with this
    int rows;           // the result's rows once it is whole
};

const ProgressCase kProgress[] = {
    {"Reading", "select x, label from big limit 4000000", "Reading\u2026 ", 4000000},
    {"Running", "select count(*) from (select x from big limit 8000000)", "Running\u2026 0 s", 1},
};

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, ShowsAfterHalfASecondAndGoesAtTheEnd)
{
    const ProgressCase &c = GetParam();
    Env e;
    e.run("select b from small");
    auto *view = static_cast<QAbstractItemView *>(qtWidget(e.f()->LISTDATA));
    ASSERT_EQ(view->model()->rowCount(), 2);
    bool early = false, late = false;
    during(
        200, [&] { EXPECT_EQ(progressLine(e.f()), nullptr); }, early);
    during(
        600,
        [&] {
            QLabel *line = progressLine(e.f());
            ASSERT_NE(line, nullptr);
            EXPECT_TRUE(line->isVisible());
            const std::string text = line->text().toStdString();
            EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
            EXPECT_TRUE(text.ends_with(" rows \u00B7 Esc stops") || text.ends_with(" s \u00B7 Esc stops")) << text;
            // Over the bottom of the panel in front, as far as the screen shows it.
            EXPECT_EQ(line->geometry().bottom() + 1, 268);
            // The list shows what it held; its view is told of the change only at the end.
            EXPECT_EQ(e.f()->LISTDATA->LVCOUNT(), 2);
            EXPECT_EQ(view->model()->rowCount(), 2);
        },
        late);
    e.run(c.sql);
    ASSERT_TRUE(early);
    ASSERT_TRUE(late);
    EXPECT_EQ(progressLine(e.f()), nullptr);
    EXPECT_EQ(e.f()->LISTDATA->LVCOUNT(), c.rows);
    EXPECT_EQ(view->model()->rowCount(), c.rows);
    EXPECT_TRUE(e.dialogs.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine, ::testing::ValuesIn(kProgress),
                         [](const auto &info) { return std::string(info.param.name); });

// A box that ends the work shows without the progress line under it; the
// stop question, asked while the statement waits, keeps the line.
TEST(LongWork, NoProgressLineUnderABoxThatEndsTheWork)
{
    struct Case {
        const char *name;
        const char *sql;
        int answer;                              // to the stop question, or 0: none asked
        std::vector<std::string> boxes;          // as they came
        std::vector<bool> withLine;              // the progress line stood as each box came
    };
    const Case cases[] = {
        {"a query that fails after a while",
         "select case when x = 6000000 then abs(-9223372036854775807 - 1) end from big", 0, {"Error SQL..!!"}, {false}},
        {"a query stopped", "select x from endless", 0, {kStatementStopped}, {false}},
        {"a write stopped at its question",
         "CREATE TABLE w AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c", IDYES,
         {kStopWriteQuestion, kStatementStopped}, {true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        struct LineAtBox : ScriptedAnswerer {
            TFORM1 *form = nullptr;
            std::vector<bool> withLine;
            int messageBox(const MessageBoxCall &call) override
            {
                withLine.push_back(progressLine(form) != nullptr);
                return ScriptedAnswerer::messageBox(call);
            }
        } answerer;
        answerer.form = e.f();
        if (c.answer)
            answerer.answer(c.answer);
        {
            const bool isStopped = c.boxes.back() == kStatementStopped;
            std::optional<EscPresses> esc;
            if (isStopped)
                esc.emplace(e.window(), std::vector<int>{900});
            e.run(c.sql);
        }
        std::vector<std::string> texts;
        for (const MessageBoxCall &b : answerer.boxes)
            texts.push_back(b.text);
        EXPECT_EQ(texts, c.boxes);
        EXPECT_EQ(answerer.withLine, c.withLine);
        EXPECT_EQ(progressLine(e.f()), nullptr);
    }
}

// ---- no time limit ----

// A valid query runs as long as SQLite needs. At its full size (CI sets
// VELOTAB_LONG_QUERY_ROWS=520000000) it runs for more than a minute; the
// everyday run takes a smaller size.
TEST(LongWork, LongValidQueryFinishes)
{
    const char *env = std::getenv("VELOTAB_LONG_QUERY_ROWS");
    const long long rows = env ? std::atoll(env) : 3000000;
    Env e;
    const auto start = std::chrono::steady_clock::now();
    e.run("select count(*) AS n from (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
          std::to_string(rows) + ") SELECT x FROM c)");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    std::printf("the count of %lld rows took %.1f s\n", rows, seconds);
    EXPECT_TRUE(e.dialogs.boxes.empty());
    EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{std::to_string(rows)}}));
}

} // namespace

// Every handler stopped at every point where it can wait: before its first
// row, in the middle of its fill, while it waits for another program's lock,
// and, for a write, at its question. Each ends with the stopped box (or, for
// a No, with its work done) and the window ready for the next action.
TEST(LongWork, EveryHandlerStopsAtEveryPoint)
{
    enum class Point { FirstRow, MidFill, LockWait, QuestionYes, QuestionNo };
    struct Case {
        const char *name;
        Point point;
        std::function<void(Env &)> act;
    };
    const auto onSmall = [](TControl *TFORM1::*button) {
        return [button](Env &e) { e.session.onObject("small", e.f()->*button); };
    };
    const auto run = [](const char *sql) { return [sql](Env &e) { e.run(sql); }; };
    const char *const longWrite = "CREATE TABLE w AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                  "WHERE x < 3000000) SELECT x FROM c";
    const Case cases[] = {
        {"Find, waiting for a lock", Point::LockWait, [](Env &e) { e.session.open(e.dialogs, e.path); }},
        {"Apply, waiting for a lock", Point::LockWait,
         [](Env &e) {
             e.f()->MAINMENU1->CHOOSE(N3);
             FormSession::click(e.f()->BUTTON6);
         }},
        {"List, waiting for a lock", Point::LockWait, onSmall(&TFORM1::BUTTON7)},
        {"Field(s), waiting for a lock", Point::LockWait, onSmall(&TFORM1::BUTTON8)},
        {"SQL, waiting for a lock", Point::LockWait, onSmall(&TFORM1::BUTTON9)},
        {"Run, waiting for a lock", Point::LockWait, run("select a from small")},
        {"List, before the first row", Point::FirstRow, [](Env &e) { e.list("sorted"); }},
        {"List, in the middle of the fill", Point::MidFill, [](Env &e) { e.list("big"); }},
        {"Run, before the first row", Point::FirstRow, run("select count(*) from endless")},
        {"Run, in the middle of the fill", Point::MidFill, run("select x, label from big")},
        {"Run, a write stopped at its question", Point::QuestionYes, run(longWrite)},
        {"Run, a write let go on at its question", Point::QuestionNo, run(longWrite)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env e((std::string(kSchema) + "CREATE VIEW sorted AS SELECT x FROM big ORDER BY x DESC;").c_str());
        ASSERT_TRUE(CONNECT);
        std::optional<LockHolder> other;
        if (c.point == Point::LockWait) {
            other.emplace(e.path);
            ASSERT_TRUE(other->lock(LockHolder::Exclusive)) << other->output();
        }
        if (c.point == Point::QuestionYes)
            e.dialogs.answer(IDYES);
        if (c.point == Point::QuestionNo)
            e.dialogs.answer(IDNO);
        e.dialogs.boxes.clear();
        {
            EscPresses esc(e.window(), {300});
            c.act(e);
        }
        std::vector<std::string> expected;
        if (c.point == Point::QuestionYes || c.point == Point::QuestionNo)
            expected.push_back(kStopWriteQuestion);
        if (c.point != Point::QuestionNo)
            expected.push_back(kStatementStopped);
        EXPECT_EQ(e.boxTexts(), expected);
        EXPECT_EQ(e.f()->FORM->CURSOR(), IDC_ARROW);
        EXPECT_EQ(progressLine(e.f()), nullptr);
        if (other)
            other->release();
        if (c.point == Point::QuestionNo) {
            // The write went on to its end, in the user's transaction.
            e.run("SELECT count(*) FROM w");
            EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"3000000"}}));
            e.run("ROLLBACK");
        }
        EXPECT_EQ(queryColumn(e.path, "SELECT count(*) FROM sqlite_master WHERE name = 'w'"),
                  (std::vector<std::string>{"0"}))
            << "a write reaches the file only with the user's COMMIT";
        // The window is ready for the next action, on the same file.
        if (!CONNECT)
            e.session.open(e.dialogs, e.path);
        ASSERT_TRUE(CONNECT);
        e.dialogs.boxes.clear();
        e.run("select count(*) from small");
        EXPECT_EQ(FormSession::cells(e.f()->LISTDATA), (Rows{{"2"}}));
        EXPECT_TRUE(e.dialogs.boxes.empty());
    }
}

namespace {

// A close from the desktop while the stop question or the "stopped" box is
// up is kept like any other: the boxes block no window of the program, so
// the request reaches the main window (Qt would drop it for a window that a
// modal box blocks), and the program ends once the handler has.
void closeWhileABoxIsUp(bool isQuestion)
{
    {
        Env e("CREATE TABLE t(a);");
        QWidget *window = e.window();
        ScriptedAnswerer *scripted = &e.dialogs;
        setDialogAnswerer(nullptr); // Qt's own boxes
        struct Seen : QObject {
            int blocked = 0, closes = 0;
            bool isCloseDuringWork = false;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::WindowBlocked)
                    ++blocked;
                if (event->type() == QEvent::Close) {
                    ++closes;
                    isCloseDuringWork = isCloseDuringWork || LongWork::isRunning();
                }
                return false;
            }
        } seen;
        window->installEventFilter(&seen);
        std::vector<std::string> shown;
        bool isClosePosted = false;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            QMessageBox *box = shownMessageBox();
            if (!box)
                return;
            if (!isClosePosted && box->text().toStdString() == (isQuestion ? kStopWriteQuestion : kStatementStopped)) {
                // The desktop's close, with the box up.
                isClosePosted = true;
                QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
                return;
            }
            shown.push_back(box->text().toStdString());
            if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                QTest::mouseClick(yes, Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Return);
        });
        answerer.start(20);
        {
            EscPresses esc(window, {300});
            e.run(isQuestion ? "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                               "WHERE x < 100000000) SELECT x FROM c"
                             : "select count(*) from (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                               "FROM c) SELECT x FROM c)");
        }
        // The kept close, carried out from the loop once the handler has ended.
        FormSession::settle();
        answerer.stop();
        window->removeEventFilter(&seen);
        setDialogAnswerer(scripted);
        EXPECT_TRUE(isClosePosted);
        EXPECT_EQ(seen.blocked, 0) << "a box blocked the main window";
        EXPECT_EQ(seen.closes, 1) << "the kept close was not carried out";
        EXPECT_FALSE(seen.isCloseDuringWork);
        if (isQuestion)
            EXPECT_EQ(shown, (std::vector<std::string>{kStopWriteQuestion, kStatementStopped}));
        else
            EXPECT_EQ(shown, (std::vector<std::string>{kStatementStopped}));
    }
}

} // namespace

TEST(LongWork, ACloseWhileTheStopQuestionIsUpIsKept) { closeWhileABoxIsUp(true); }
TEST(LongWork, ACloseWhileTheStoppedBoxIsUpIsKept) { closeWhileABoxIsUp(false); }
