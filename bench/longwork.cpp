#include "bench.h"

namespace bench {

std::vector<double> idleCallTimes(QWidget *window)
{
    QueuedCalls calls(window);
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    return calls.stop();
}

// ---- long work: Esc and paints while a handler works ----

// The user's Esc, pressed once after delay from now: a key event posted to
// the window from outside, as the window system's arrives. The moment it was
// posted is kept.
class EscLater {
public:
    EscLater(QWidget *window, std::chrono::milliseconds delay)
        : m_keyboard(QInputDevice::primaryKeyboard()), m_thread([this, window, delay] {
              std::this_thread::sleep_for(delay);
              m_posted = std::chrono::steady_clock::now();
              QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
          })
    {
    }
    ~EscLater() { join(); }
    EscLater(const EscLater &) = delete;
    EscLater &operator=(const EscLater &) = delete;
    // When Esc was posted; waits for it.
    std::chrono::steady_clock::time_point posted()
    {
        join();
        return m_posted;
    }

private:
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    const QInputDevice *m_keyboard; // made on the window's thread, not the poster's
    std::chrono::steady_clock::time_point m_posted;
    std::thread m_thread;
};

// Answers the one box a stop brings and counts it; any other box is a fault.
class StopAnswers : public DialogAnswerer {
public:
    int stops = 0;
    int messageBox(const MessageBoxCall &call) override
    {
        if (call.text != kStatementStopped)
            fail("unexpected message box: " + call.text);
        ++stops;
        return IDOK;
    }
    std::optional<std::string> fileDialog(const FileDialogCall &) override { fail("unexpected file dialog"); }
};

// The paints of the main window, as the user's screen gets them.
// Any widget of the window painted counts: a part of the window drawn anew
// is a new picture on the screen.
class PaintTimes : public QObject {
public:
    explicit PaintTimes(QWidget *window) : m_window(window) {}
    std::vector<std::chrono::steady_clock::time_point> times;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window)
            times.push_back(std::chrono::steady_clock::now());
        return false;
    }

private:
    QWidget *m_window;
};

void Bench::longWork(const std::string &rowsDb)
{
    const Sizes &z = m_sizes;
    using namespace std::chrono;
    const int listRows = z.listRows * 10; // 10M rows at full size
    const std::string base = tableName(z.scaleLarge);
    {
        // The largest table's rows again and again, as many as the list needs.
        sqlite3 *db = openFile(rowsDb, SQLITE_OPEN_READWRITE);
        std::string copies = "SELECT 1 AS k";
        for (int k = 2; k <= listRows / z.scaleLarge + 1; ++k)
            copies += " UNION ALL SELECT " + std::to_string(k);
        exec(db, "DROP VIEW IF EXISTS many; CREATE VIEW many AS SELECT t.* FROM (" + copies + ") AS k, " + base +
                     " AS t LIMIT " + std::to_string(listRows));
        sqlite3_close(db);
    }
    openDatabase(rowsDb);
    QWidget *window = qtWidget(FORM1->FORM);
    StopAnswers stops;
    setDialogAnswerer(&stops);
    // Esc to the handler's end: the median of a few runs, Esc given once the
    // work is well under way, each run at another moment of the window's
    // 50 ms round, as a user's key falls anywhere in it.
    // Half a second in at full size: a List of the 10M rows ends in little
    // more than a second, and an Esc after its end would stop nothing. The
    // quick sizes' 1M rows end in about a tenth of a second.
    const milliseconds escAt(z.listRows >= 1'000'000 ? 500 : 20);
    int escRun = 0;
    auto escToEnd = [&](const std::function<void()> &handler) {
        const int before = stops.stops;
        EscLater esc(window, escAt + milliseconds(7 + 50 * (escRun++ % z.runs) / z.runs));
        handler();
        const auto end = steady_clock::now();
        if (stops.stops != before + 1)
            fail("Esc did not stop the statement");
        return duration<double>(end - esc.posted()).count();
    };
    const std::string listLabel = "Esc in List " + count(listRows) + "x4";
    std::fprintf(stderr, "%s ...\n", listLabel.c_str());
    std::vector<double> list;
    for (int r = 0; r < z.runs; ++r) {
        prepareList(FORM1->LISTBROW);
        selectObject("many");
        list.push_back(escToEnd([] { dispatchEvent([] { FORM1->BUTTON7CLICK(FORM1->BUTTON7); }); }));
        if (FORM1->LISTBROW->LVCOUNT() != 0)
            fail("a stopped \"List\" left rows in the viewer");
        viewCatchesUp();
    }
    add({listLabel, "Esc to the handler's end", ms(0.05), ms(median(list)), median(list) / 0.05, 1.0});

    // A query that never ends, for a user: every pair of the list's rows counted.
    const std::string endless = "select count(*) from " + tableName(z.listRows) + " a, " + tableName(z.listRows) + " b";
    const std::string endlessLabel = "Esc in endless Run";
    std::fprintf(stderr, "%s ...\n", endlessLabel.c_str());
    FORM1->SQLCMD->SETCAPTION(endless);
    std::vector<double> run;
    for (int r = 0; r < z.runs; ++r) {
        run.push_back(escToEnd([] { dispatchEvent([] { FORM1->BUTTON2CLICK(FORM1->BUTTON2); }); }));
        viewCatchesUp();
    }
    add({endlessLabel, "Esc to the handler's end", ms(0.05), ms(median(run)), median(run) / 0.05, 1.0});

    // The longest the window goes without a paint while a query works for 5 s.
    const std::string paintLabel = "Paints in 5 s Run";
    std::fprintf(stderr, "%s ...\n", paintLabel.c_str());
    // The same calls to the window, idle: the window's thread in its loop.
    const std::vector<double> idleCalls = idleCallTimes(window);
    PaintTimes paints(window);
    qApp->installEventFilter(&paints);
    const auto start = steady_clock::now();
    const int before = stops.stops;
    std::vector<double> busyCalls;
    {
        QueuedCalls calls(window);
        EscLater esc(window, milliseconds(z.listRows >= 1'000'000 ? 5000 : 1000));
        dispatchEvent([] { FORM1->BUTTON2CLICK(FORM1->BUTTON2); });
        busyCalls = calls.stop();
    }
    const auto end = steady_clock::now();
    qApp->removeEventFilter(&paints);
    if (stops.stops != before + 1 || paints.times.size() < 2)
        fail("the 5 s query was not stopped by Esc, or the window was never painted");
    double gap = duration<double>(paints.times.front() - start).count();
    for (std::size_t i = 1; i < paints.times.size(); ++i)
        gap = std::max(gap, duration<double>(paints.times[i] - paints.times[i - 1]).count());
    m_notes.push_back(paintLabel + ": " + std::to_string(paints.times.size()) + " paints in " +
                      ms(duration<double>(end - start).count()));
    add({paintLabel, "longest gap between paints", ms(0.02), ms(gap), gap / 0.02, 1.0});
    if (idleCalls.empty() || busyCalls.empty())
        fail("no call to the window was answered");
    const double idleCall = median(idleCalls), busyCall = median(busyCalls);
    const double callBound = std::max(0.002, 3 * idleCall);
    m_notes.push_back("Calls in 5 s Run: " + std::to_string(busyCalls.size()) + " calls, median " + ms(busyCall) +
                      ", longest " + ms(*std::max_element(busyCalls.begin(), busyCalls.end())) + "; idle: median " +
                      ms(idleCall) + ", longest " + ms(*std::max_element(idleCalls.begin(), idleCalls.end())));
    add({"Calls in 5 s Run", "queued call: busy / idle", ms(idleCall), ms(busyCall), busyCall / idleCall,
         callBound / idleCall});
    setDialogAnswerer(&m_answers);
    viewCatchesUp();
}

// One key typed into a list of the largest size where no row starts with
// it, the worst case: every row is read. Its time against one walk over the
// store's rows, on the work thread, that reads each row's cells and nothing
// more; Qt's own search over the model beside it, as it was. Then the
// longest gap between paints and the queued calls while the keys run, as in
// the 5 s Run. The key is typed twice over: into the listed table, whose
// first column holds integers, and into rows of accented text that share
// the typed text's first seven letters, which leave no byte to the ASCII
// path and decode and fold every letter.
void Bench::typeAhead()
{
    const Sizes &z = m_sizes;
    using namespace std::chrono;
    QWidget *window = qtWidget(FORM1->FORM);
    const int rows = z.scaleLarge;
    const int previousInterval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(0); // every key a new text, searched from the current row's next
    const std::string label = "Type-ahead " + count(rows);
    std::fprintf(stderr, "%s ...\n", label.c_str());
    struct Data {
        TControl *list;
        QString typed; // no row starts with it
        const char *what;
        QString hit;   // and the second row starts with this
    };
    showTable(tableName(z.scaleLarge));
    // "Ünïcödé" and the row's 15 letters.
    runQuery("select char(220, 110, 239, 99, 246, 100, 233) || note from " + tableName(z.scaleLarge), rows);
    const Data data[] = {{FORM1->LISTBROW, QStringLiteral("x"), "x4", QStringLiteral("2")},
                         {FORM1->LISTDATA, QString::fromUtf8("\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9!"),
                          "x1 accents", QString::fromUtf8("\xC3\xBC")}};
    const std::vector<double> idleCalls = idleCallTimes(window);
    std::vector<double> busyCalls;
    double gap = 0;
    int keys = 0;
    for (const Data &d : data) {
        QTableView *view = viewOf(d.list);
        // A key as the user types it into the list in front; the list
        // behind it takes no keys, and is handed the text as its last key
        // would leave it.
        const bool isInFront = d.list == FORM1->LISTBROW;
        const auto type = [view, isInFront](const QString &text) {
            if (isInFront && text.size() == 1) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
                QApplication::sendEvent(view, &press);
            } else {
                view->keyboardSearch(text);
            }
        };
        if (view->model()->rowCount() != rows)
            fail("the type-ahead list has " + std::to_string(view->model()->rowCount()) + " rows");
        view->setCurrentIndex(view->model()->index(0, 0));
        const ListStore &store = d.list->store();
        const double qts = seconds([&] { view->QAbstractItemView::keyboardSearch(d.typed); });
        std::vector<double> walk, ours;
        for (int r = 0; r < z.runs; ++r) {
            walk.push_back(seconds([&] {
                const LongWork work;
                runAside([&] {
                    std::uint64_t sum = 0;
                    store.forEachRowValues([&](std::span<const CellValue> cells) {
                        sum += static_cast<std::uint64_t>(cells[0].integer) + cells[0].text.size();
                        return true;
                    });
                    g_sink += sum;
                });
            }));
            PaintTimes paints(window);
            qApp->installEventFilter(&paints);
            QueuedCalls calls(window);
            std::this_thread::sleep_for(milliseconds(2)); // the interval (0 ms) has passed: a new text
            const auto start = steady_clock::now();
            ours.push_back(seconds([&] { type(d.typed); }));
            const auto end = steady_clock::now();
            const std::vector<double> times = calls.stop();
            busyCalls.insert(busyCalls.end(), times.begin(), times.end());
            qApp->removeEventFilter(&paints);
            auto last = start;
            for (const auto &t : paints.times) {
                if (t > end)
                    break;
                gap = std::max(gap, duration<double>(t - last).count());
                last = t;
            }
            gap = std::max(gap, duration<double>(end - last).count());
            ++keys;
            if (view->currentIndex().row() != 0 || store.selectedRow() != 0)
                fail("a key that matches no row moved the selection");
            std::fprintf(stderr, "  run %d: walk %.1f ms, ours %.1f ms\n", r + 1, walk.back() * 1e3, ours.back() * 1e3);
        }
        std::this_thread::sleep_for(milliseconds(2));
        type(d.hit);
        if (store.selectedRow() != 1)
            fail("a key that the second row starts with did not select it");
        m_notes.push_back(label + d.what + ": Qt's own search of the model " + ms(qts) + " a key");
        add({label + d.what, "one key, no match: ours / walk", ms(least(walk)), ms(least(ours)),
             pairedRatio(ours, walk), 0});
    }
    add({label, "longest gap between paints", ms(0.02), ms(gap), gap / 0.02, 1.0});
    if (idleCalls.empty() || busyCalls.empty())
        fail("no call to the window was answered");
    const double idleCall = median(idleCalls), busyCall = median(busyCalls);
    const double callBound = std::max(0.002, 3 * idleCall);
    m_notes.push_back(label + ": " + std::to_string(keys) + " keys; " + std::to_string(busyCalls.size()) +
                      " calls, median " + ms(busyCall) + ", longest " +
                      ms(*std::max_element(busyCalls.begin(), busyCalls.end())));
    add({label, "queued call: busy / idle", ms(idleCall), ms(busyCall), busyCall / idleCall, callBound / idleCall});
    QApplication::setKeyboardInputInterval(previousInterval);
    prepareList(FORM1->LISTDATA);
    prepareList(FORM1->LISTBROW);
}

} // namespace bench
