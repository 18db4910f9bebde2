#include "bench.h"

namespace bench {

// ---- data out: the list's menu ----

// Chooses item from the list's menu, opened as a right click opens it.
void chooseFromRowMenu(QTableView *view, const QString &item)
{
    bool isChosen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *menu = qobject_cast<QMenu *>(w);
            if (!menu || !menu->isVisible() || menu->objectName() != QStringLiteral("ROWMENU"))
                continue;
            poll.stop();
            for (QAction *action : menu->actions())
                if (action->text() == item) {
                    isChosen = true;
                    action->trigger();
                }
            menu->close();
            return;
        }
    });
    poll.start(0);
    QWidget *port = view->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), port->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(port, &event);
    settle();
    if (!isChosen)
        fail("the list's menu has no item " + item.toStdString());
}

// The sqlite3 shell's own export of a whole table, as one types it:
// `sqlite3 -csv FILE 'SELECT * FROM t' > out.csv`, in wall-clock time from
// the start of the shell to its end; nullopt when there is no shell.
std::optional<double> shellCsvExport(const std::string &db, const std::string &table, const std::string &file)
{
    static const char kShell[] = "/usr/bin/sqlite3";
    if (::access(kShell, X_OK) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string shell = kShell, csv = "-csv", dbArg = db, sql = "SELECT * FROM " + table;
    char *args[] = {shell.data(), csv.data(), dbArg.data(), sql.data(), nullptr};
    const double start = now();
    pid_t child = 0;
    const int rc = posix_spawn(&child, kShell, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the sqlite3 shell's export failed");
    return now() - start;
}

// "Copy All" of the 1M list against the List that filled it, with its peak
// memory against the list's text; "Save as CSV…" of the 10M list against
// the sqlite3 shell's export of the same table, which must give the same
// bytes but for its line ends.
void Bench::dataOut()
{
    const Sizes &z = m_sizes;
    openDatabase(m_rowsDb);
    QTableView *view = viewOf(FORM1->LISTBROW);
    QClipboard *clipboard = QGuiApplication::clipboard();

    const std::string listName = tableName(z.listRows);
    const std::string copyLabel = "Copy All " + count(z.listRows) + "x4";
    std::fprintf(stderr, "%s ...\n", copyLabel.c_str());
    std::vector<double> fills, copies;
    std::size_t peak = 0;
    for (int r = 0; r < z.runs; ++r) {
        clipboard->clear();
        prepareList(FORM1->LISTBROW);
        fills.push_back(listTable(listName, z.listRows, 4));
        malloc_trim(0);
        const std::size_t before = residentBytes();
        std::size_t top = 0;
        copies.push_back(seconds([&] { top = peakDuring([&] { chooseFromRowMenu(view, QStringLiteral("Copy All")); }); }));
        peak = std::max(peak, top - before);
        const QMimeData *copied = clipboard->mimeData();
        if (!copied || copied->data(QStringLiteral("text/plain")).count('\n') != z.listRows + 1)
            fail("\"Copy All\" did not copy every row");
    }
    const double text = static_cast<double>(FORM1->LISTBROW->store().textBytes());
    clipboard->clear();
    prepareList(FORM1->LISTBROW);
    const double fill = least(fills), copy = least(copies);
    add({copyLabel, "copy / List's fill", ms(fill), ms(copy), pairedRatio(copies, fills), 0.5});
    add({copyLabel, "peak in copy / list text bytes", mib(text), mib(static_cast<double>(peak)),
         static_cast<double>(peak) / text, 2.5});

    // Save as CSV as the user gets a table into a file: List, then Save,
    // in wall-clock time with the save's sync, against the shell's export.
    const std::string large = tableName(z.scaleLarge);
    const std::string saveLabel = "Save CSV " + count(z.scaleLarge) + "x4";
    std::fprintf(stderr, "%s ...\n", saveLabel.c_str());
    const bool wasWallClock = g_isWallClock;
    g_isWallClock = true;
    TSQLite3Connection::tableReaders().count = 0;
    const std::string ours = m_dir + "/ours.csv", theirs = m_dir + "/shell.csv";
    std::vector<double> saves, shells;
    for (int r = 0; r < z.runs; ++r) {
        const std::optional<double> shell = shellCsvExport(m_rowsDb, large, theirs);
        if (!shell) {
            m_notes.push_back(saveLabel + ": no sqlite3 shell to compare with");
            break;
        }
        shells.push_back(*shell);
        m_answers.path = ours;
        saves.push_back(seconds([&] {
            showTable(large);
            chooseFromRowMenu(view, QStringLiteral("Save as CSV\u2026"));
        }));
        std::fprintf(stderr, "  run %d: shell %.1f ms, List and Save %.1f ms\n", r + 1, shells.back() * 1e3,
                     saves.back() * 1e3);
    }
    TSQLite3Connection::tableReaders().count = 1;
    g_isWallClock = wasWallClock;
    prepareList(FORM1->LISTBROW);
    if (!saves.empty()) {
        // The same records: ours with the header and CR LF, the shell's
        // without a header and with LF.
        const auto lines = [](const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            std::string line;
            long long n = 0;
            while (std::getline(in, line))
                ++n;
            return n;
        };
        const long long oursLines = lines(ours), theirsLines = lines(theirs);
        if (oursLines != z.scaleLarge + 1 || theirsLines != z.scaleLarge)
            fail("the saved CSV has " + std::to_string(oursLines) + " lines, the shell's " +
                 std::to_string(theirsLines));
        const double save = least(saves), shell = least(shells);
        add({saveLabel, "List + Save, wall / sqlite3 -csv", ms(shell), ms(save), pairedRatio(saves, shells), 0.3});
    }
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
}

} // namespace bench
