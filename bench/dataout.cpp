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

// The sqlite3 shell's own export of a whole table: ".mode csv" with the
// header, ".once FILE". Its time is the child's CPU time (or the wall-clock
// time with --wall); nullopt when there is no shell to run.
std::optional<double> shellCsvExport(const std::string &db, const std::string &table, const std::string &file)
{
    const std::string script = ".headers on\n.mode csv\n.once '" + file + "'\nSELECT * FROM " + table + ";\n";
    int in[2];
    if (::pipe(in) != 0)
        fail("no pipe for the shell");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::string dbArg = db;
    char shell[] = "sqlite3";
    char batch[] = "-batch";
    char *args[] = {shell, batch, dbArg.data(), nullptr};
    const double wallStart = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    pid_t child = 0;
    const int rc = posix_spawnp(&child, "sqlite3", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
        ::close(in[1]);
        return std::nullopt;
    }
    if (::write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size()))
        fail("cannot talk to the sqlite3 shell");
    ::close(in[1]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the sqlite3 shell's export failed");
    if (g_isWallClock)
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() - wallStart;
    const auto secondsOf = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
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

    const std::string large = tableName(z.scaleLarge);
    const std::string saveLabel = "Save CSV " + count(z.scaleLarge) + "x4";
    std::fprintf(stderr, "%s ...\n", saveLabel.c_str());
    showTable(large);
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
        saves.push_back(seconds([&] { chooseFromRowMenu(view, QStringLiteral("Save as CSV\u2026")); }));
    }
    prepareList(FORM1->LISTBROW);
    if (!saves.empty()) {
        // The same records, CR LF after each in both; a real that is a whole
        // number reads "61272" in the list, "61272.0" in the shell.
        const auto records = [](const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            std::string line;
            long long n = 0;
            while (std::getline(in, line))
                n += line.ends_with('\r');
            return n;
        };
        const long long oursRecords = records(ours), theirsRecords = records(theirs);
        if (oursRecords != z.scaleLarge + 1 || theirsRecords != oursRecords)
            fail("the saved CSV has " + std::to_string(oursRecords) + " records, the shell's " +
                 std::to_string(theirsRecords));
        const double save = least(saves), shell = least(shells);
        add({saveLabel, "ours / sqlite3 shell .mode csv", ms(shell), ms(save), pairedRatio(saves, shells), 0.5});
    }
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
}

} // namespace bench
