// The real message box: its buttons, the default one and what Enter and Esc
// answer, for each kind of box the program asks. The real file dialog: the
// places it offers.
#include "support/testsupport.h"

#include "platform/constants.h"
#include "platform/dialoghost.h"
#include "platform/filedialog.h"
#include "platform/msgbox.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct BoxCase {
    const char *name;
    unsigned flags;
    std::vector<std::string> buttons; // their texts, in order
    const char *defaultButton;
    // Enter presses the default button, so MB_DEFBUTTON2 on a Yes/No box moves this from IDYES to
    // IDNO.
    int onEnter;
    // A box without Cancel still answers Esc: IDOK for OK alone, IDNO for Yes/No.
    int onEsc;
};

const BoxCase kBoxes[] = {
    {"Ok", MB_OK, {"OK"}, "OK", IDOK, IDOK},
    {"OkCancel", MB_OKCANCEL, {"OK", "Cancel"}, "OK", IDOK, IDCANCEL},
    {"YesNo", MB_YESNO, {"Yes", "No"}, "Yes", IDYES, IDNO},
    // The question before a write is stopped: No unless the user means Yes.
    {"YesNoWithNoTheDefault", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION, {"Yes", "No"}, "No", IDNO, IDNO},
};

class RealMessageBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(RealMessageBox, ButtonsAndAnswers)
{
    const BoxCase &c = GetParam();
    DialogAnswerer *previous = dialogAnswerer();
    // With no answerer set, MESSAGEBOX shows a real QMessageBox that the test can inspect.
    setDialogAnswerer(nullptr);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Esc");
        std::vector<std::string> buttons;
        std::string defaultButton;
        // Queued before MESSAGEBOX blocks, this runs inside the box's own event loop; queued after
        // the call, it would come too late to press a key.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // Qt marks a shortcut letter with an ampersand, so "&Yes" is compared as "Yes".
            for (QAbstractButton *b : box->buttons())
                buttons.push_back(b->text().remove(QLatin1Char('&')).toStdString());
            if (box->defaultButton())
                defaultButton = box->defaultButton()->text().remove(QLatin1Char('&')).toStdString();
            // The key comes last because it closes the box and lets MESSAGEBOX return.
            QTest::keyClick(box, key);
        });
        const int answer = MESSAGEBOX(nullptr, "question", "title", c.flags);
        // Both lists are sorted, so the comparison covers which buttons exist, not their
        // placement.
        std::sort(buttons.begin(), buttons.end());
        std::vector<std::string> expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(buttons, expected);
        EXPECT_EQ(defaultButton, c.defaultButton);
        EXPECT_EQ(answer, key == Qt::Key_Return ? c.onEnter : c.onEsc);
    }
    setDialogAnswerer(previous);
}

// Row names become test name suffixes, where GoogleTest allows no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, RealMessageBox, ::testing::ValuesIn(kBoxes),
                         [](const auto &info) { return std::string(info.param.name); });

// The real dialogs for the length of a test, the answerer before put back.
class RealDialogs {
public:
    RealDialogs() : m_previous(dialogAnswerer()) { setDialogAnswerer(nullptr); }
    ~RealDialogs() { setDialogAnswerer(m_previous); }
    RealDialogs(const RealDialogs &) = delete;
    RealDialogs &operator=(const RealDialogs &) = delete;

private:
    DialogAnswerer *m_previous;
};

// What the user sees of a file dialog besides its files.
struct FileDialogSeen {
    QString title;
    QStringList filters;
    QFileDialog::Options options;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    std::vector<std::string> sidebar; // the places' URLs
    std::vector<std::string> history;
};

std::vector<std::string> texts(const QStringList &list)
{
    std::vector<std::string> all;
    for (const QString &text : list)
        all.push_back(text.toStdString());
    return all;
}

// The real open dialog of "Find", cancelled as soon as it shows.
FileDialogSeen showFind(const std::vector<std::string> &recentFiles)
{
    FileDialogSeen seen;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = {dialog->windowTitle(), dialog->nameFilters(), dialog->options(), dialog->fileMode(),
                texts(QUrl::toStringList(dialog->sidebarUrls())), texts(dialog->history())};
        dialog->reject();
    });
    TOpenSaveDialog find;
    find.Title = "Search SQLite3 Database";
    find.Filter = "SQLite3 datafile|*.db3|All Files|*.*";
    find.Options = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    find.RecentFiles = recentFiles;
    EXPECT_FALSE(find.EXECUTE());
    return seen;
}

std::string folderUrl(const std::string &path) { return QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString(); }

// The files opened before come into the dialog as their folders, which is
// all Qt's dialog takes in its side bar and its history: newest first, each
// once, after the places the side bar has anyway; a folder that is gone is
// left out. Nothing else of the dialog changes, and Qt's own settings, which
// it keeps for the next dialog, keep none of these places.
TEST(RealFileDialog, OffersTheFoldersOfTheFilesOpenedBefore)
{
    const SettingsFolder settings;
    const RealDialogs real;
    TempDir dir;
    const std::string club = dir.file("club"), archive = dir.file("archive");
    std::filesystem::create_directories(club);
    std::filesystem::create_directories(archive);
    for (const std::string &file : {club + "/2026.db3", archive + "/2019.db3", club + "/2025.db3"})
        writeFile(file, "");

    const FileDialogSeen plain = showFind({});
    ASSERT_FALSE(plain.sidebar.empty()) << "Qt's own places";
    const FileDialogSeen offered =
        showFind({club + "/2026.db3", archive + "/2019.db3", club + "/2025.db3", dir.file("gone/2020.db3")});
    EXPECT_EQ(offered.title, plain.title);
    EXPECT_EQ(offered.filters, plain.filters);
    EXPECT_EQ(offered.options, plain.options);
    EXPECT_EQ(offered.mode, plain.mode);
    std::vector<std::string> sidebar = plain.sidebar;
    sidebar.push_back(folderUrl(club));
    sidebar.push_back(folderUrl(archive));
    EXPECT_EQ(offered.sidebar, sidebar);
    // Qt's history runs from the oldest place to the newest (and Qt adds the
    // folder the dialog shows).
    const std::vector<std::string> history = {archive, club};
    ASSERT_GE(offered.history.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(offered.history.begin(), offered.history.begin() + 2), history);

    const FileDialogSeen after = showFind({});
    EXPECT_EQ(after.sidebar, plain.sidebar);
    for (const std::string &place : history)
        EXPECT_EQ(std::count(after.history.begin(), after.history.end(), place), 0) << place;
}

} // namespace
