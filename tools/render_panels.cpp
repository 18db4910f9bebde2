// Renders each panel of the main window, with the menu bar, to PNG files —
// offscreen, through the real form and its handlers.
//
//   velotab-render-panels [--geometry] [--find] OUTDIR [DATABASE [TABLE [QUERY [FIND COLUMN]]]]
//
// OUTDIR is made, with its parents, when it is missing. It exits with 1 when a
// picture could not be written, and says why on stderr.
//
// Without a database it draws the five panels as they start. With one it opens
// it through "Find" (a scripted answer) and draws the summary, the table list,
// the records, columns and CREATE text of TABLE (the first table when not
// given), the result of QUERY (all rows of TABLE when not given) and the
// detail of its second record. With FIND and COLUMN it also draws the
// result sorted by column COLUMN (counted from 0), descending, through two
// taps on its header, and filtered by FIND typed into its find strip.
//
// --geometry also prints, in device pixels, the size of every picture and the
// place, font size and row height of every control, so that a run under
// QT_SCALE_FACTOR can be compared with a run without it.
//
// --find, with a database, also draws the real "Find" dialog as it comes up
// after the database was opened, with the recent files of the user's
// settings ($XDG_CONFIG_HOME): find.png.
#include "data/globals.h"
#include "form/unit1.h"
#include "platform/control_p.h"
#include "platform/dialoghost.h"
#include "store/liststore.h"
#include "platform/runloop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class Answers : public DialogAnswerer {
public:
    std::string path;
    int messageBox(const MessageBoxCall &call) override
    {
        std::fprintf(stderr, "message box: %s\n", call.text.c_str());
        return IDOK;
    }
    std::optional<std::string> fileDialog(const FileDialogCall &) override { return path; }
};

bool g_printGeometry = false;
bool g_drawFind = false;

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

int devicePixels(double logical, double ratio) { return static_cast<int>(std::lround(logical * ratio)); }

// Every named control once: its rectangle in the window, its font's pixel
// size and, for a list view, the height of a row.
void printControls(QWidget *window)
{
    const double ratio = window->devicePixelRatioF();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Qt's own inner widgets (viewports, scroll bar holders) are not controls.
        if (w->objectName().isEmpty() || w->objectName() == QLatin1String("client") ||
            w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        const auto *list = qobject_cast<QTableView *>(w);
        const int rowHeight = list ? list->verticalHeader()->defaultSectionSize() : 0;
        std::printf("control %s %d %d %d %d font %d row %d\n", w->objectName().toUtf8().constData(),
                    devicePixels(r.x(), ratio), devicePixels(r.y(), ratio), devicePixels(r.width(), ratio),
                    devicePixels(r.height(), ratio), devicePixels(w->font().pixelSize(), ratio),
                    devicePixels(rowHeight, ratio));
    }
}

bool save(const QPixmap &picture, const std::string &dir, const char *name);

// Writes one picture of the window; on a failure says why (the system's
// words when the file could not be made or written).
bool snap(TFORM1 *f, const std::string &dir, const char *name, QWidget *popup = nullptr)
{
    settle();
    QWidget *window = qtWidget(f->FORM);
    QPixmap picture = window->grab();
    // A popup is a window of its own: drawn over the picture where it shows.
    if (popup && !picture.isNull()) {
        QPainter painter(&picture);
        painter.drawPixmap(popup->pos() - window->mapToGlobal(QPoint(0, 0)), popup->grab());
    }
    return save(picture, dir, name);
}

bool save(const QPixmap &picture, const std::string &dir, const char *name)
{
    const std::string path = dir + "/" + name + ".png";
    QFile file(QString::fromStdString(path));
    QString reason;
    if (picture.isNull())
        reason = QStringLiteral("the window gave no picture");
    else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        reason = file.errorString();
    else if (!picture.save(&file, "PNG") || !file.flush())
        reason = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the PNG could not be encoded");
    file.close();
    if (reason.isEmpty() && file.error() != QFileDevice::NoError)
        reason = file.errorString();
    if (reason.isEmpty())
        std::printf("wrote %s\n", path.c_str());
    else
        std::fprintf(stderr, "FAILED %s: %s\n", path.c_str(), reason.toLocal8Bit().constData());
    if (g_printGeometry)
        std::printf("picture %s %d %d\n", name, picture.width(), picture.height());
    return reason.isEmpty();
}

// Selects a row as a tap would, and scrolls it into sight as a tap leaves it.
void select(TControl *list, int row)
{
    settle();
    list->LVSETITEMSTATE(row, LVIS_SELECTED, LVIS_SELECTED);
    settle();
    auto *view = static_cast<QTableView *>(qtWidget(list));
    view->scrollTo(view->model()->index(row, 0));
    view->horizontalScrollBar()->setValue(0);
}

// The list's menu, opened over its selected row as a right click opens it,
// in the picture with the window.
bool snapRowMenu(TFORM1 *f, const std::string &dir, const char *name, TControl *list)
{
    settle();
    auto *view = static_cast<QTableView *>(qtWidget(list));
    const int row = std::max(0, list->store().selectedRow());
    const QPoint at = view->visualRect(view->model()->index(row, 1)).center();
    bool ok = false, isShown = false;
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible()) {
                isShown = true;
                ok = snap(f, dir, name, menu);
                menu->close();
                return;
            }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    settle();
    if (!isShown)
        std::fprintf(stderr, "FAILED %s/%s.png: the list's menu did not open\n", dir.c_str(), name);
    return ok;
}

// The real "Find" dialog, drawn as it comes up and then cancelled.
bool snapFind(TFORM1 *f, const std::string &dir, const char *name, DialogAnswerer *answers)
{
    bool ok = false, isShown = false;
    QTimer::singleShot(0, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        isShown = true;
        settle();
        QPixmap picture = dialog->grab();
        // With the list of recent places open under "Look in".
        if (auto *places = dialog->findChild<QComboBox *>(QStringLiteral("lookInCombo"))) {
            places->showPopup();
            settle();
            QWidget *popup = places->view()->window();
            QPainter painter(&picture);
            painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - dialog->mapToGlobal(QPoint(0, 0)), popup->grab());
            places->hidePopup();
        }
        ok = save(picture, dir, name);
        dialog->close();
    });
    setDialogAnswerer(nullptr);
    f->BUTTON1CLICK(f->BUTTON1);
    setDialogAnswerer(answers);
    settle();
    if (!isShown)
        std::fprintf(stderr, "FAILED %s/%s.png: the dialog did not come up\n", dir.c_str(), name);
    return ok;
}

// The query's result sorted by a column, descending, and filtered through
// the find strip, as the user gets there: two taps on the header, Ctrl+F,
// the text typed.
bool snapSortedFound(TFORM1 *f, const std::string &dir, const char *name, const std::string &find, int column)
{
    f->PNLBROWSER->BRINGTOFRONT();
    settle();
    auto *view = static_cast<QTableView *>(qtWidget(f->LISTDATA));
    for (int tap = 0; tap < 2; ++tap) {
        emit view->horizontalHeader()->sectionClicked(column);
        settle();
    }
    QKeyEvent ctrlF(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    QApplication::sendEvent(view, &ctrlF);
    auto *text = view->findChild<QLineEdit *>(QStringLiteral("FINDTEXT"));
    auto *count = view->findChild<QLabel *>(QStringLiteral("FINDCOUNT"));
    if (!text || !count) {
        std::fprintf(stderr, "FAILED %s/%s.png: Ctrl+F opened no find strip\n", dir.c_str(), name);
        return false;
    }
    text->setText(QString::fromStdString(find));
    for (int i = 0; i < 5000 && count->text().endsWith(QChar(0x2026)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QApplication::processEvents();
    }
    settle();
    select(f->LISTDATA, 0);
    return snap(f, dir, name);
}

std::string quotedName(const std::string &name)
{
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--geometry") == 0)
            g_printGeometry = true;
        else if (std::strcmp(argv[i], "--find") == 0)
            g_drawFind = true;
        else
            args.emplace_back(argv[i]);
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: %s [--geometry] [--find] OUTDIR [DATABASE [TABLE [QUERY]]]\n", argv[0]);
        return 2;
    }
    const std::string dir = args[0];
    // The folder is made when it is missing, with its parents.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot make the folder %s: %s\n", argv[0], dir.c_str(), error.message().c_str());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TPlatform platform(argc, argv);
    Answers answers;
    setDialogAnswerer(&answers);

    NEWFORM1(FORM1, nullptr);
    TFORM1 *f = FORM1;
    f->FORM->SETVISIBLE(true);
    bool ok = snap(f, dir, "about");
    if (g_printGeometry)
        printControls(qtWidget(f->FORM));

    if (args.size() < 2) {
        f->N2MENU(f->MAINMENU1, N2);
        ok &= snap(f, dir, "connection");
        f->PNLTABLE->BRINGTOFRONT();
        ok &= snap(f, dir, "tablebrowser");
        f->PNLBROWSER->BRINGTOFRONT();
        ok &= snap(f, dir, "sqlbrowser");
        f->PNLBROW->BRINGTOFRONT();
        ok &= snap(f, dir, "viewer");
    } else {
        answers.path = args[1];
        f->N2MENU(f->MAINMENU1, N2);
        f->BUTTON1CLICK(f->BUTTON1);
        ok &= snap(f, dir, "connection");
        f->N3MENU(f->MAINMENU1, N3);
        int row = 0;
        const std::string wanted = args.size() > 2 ? args[2] : std::string();
        for (int r = 0; r < f->LISTTBL->LVCOUNT(); ++r) {
            const std::string name = f->LISTTBL->LVGETITEMTEXT(r, 0);
            if (wanted.empty() ? f->LISTTBL->LVGETITEMTEXT(r, 1) == "table" : name == wanted) {
                row = r;
                break;
            }
        }
        select(f->LISTTBL, row);
        const std::string table = f->LISTTBL->LVCOUNT() ? f->LISTTBL->LVGETITEMTEXT(row, 0) : std::string();
        ok &= snap(f, dir, "tablebrowser");
        f->BUTTON8CLICK(f->BUTTON8);
        ok &= snap(f, dir, "fields");
        f->BUTTON9CLICK(f->BUTTON9);
        ok &= snap(f, dir, "sql");
        f->BUTTON7CLICK(f->BUTTON7);
        ok &= snap(f, dir, "viewer");
        f->BUTTON10CLICK(f->BUTTON10);
        f->N4MENU(f->MAINMENU1, N4);
        f->SQLCMD->SETCAPTION(args.size() > 3 ? args[3] : "select * from " + quotedName(table));
        f->BUTTON2CLICK(f->BUTTON2);
        select(f->LISTDATA, f->LISTDATA->LVCOUNT() > 1 ? 1 : 0);
        ok &= snap(f, dir, "sqlbrowser");
        ok &= snapRowMenu(f, dir, "rowmenu", f->LISTDATA);
        f->BUTTON3CLICK(f->BUTTON3);
        ok &= snap(f, dir, "detail");
        if (args.size() > 5)
            ok &= snapSortedFound(f, dir, "sortfind", args[4], std::atoi(args[5].c_str()));
        if (g_drawFind) {
            f->BUTTON10CLICK(f->BUTTON10);
            f->N2MENU(f->MAINMENU1, N2);
            ok &= snapFind(f, dir, "find", &answers);
        }
    }
    TControl *window = f->FORM;
    window->FREE();
    releaseDataAccess();
    setDialogAnswerer(nullptr);
    return ok ? 0 : 1;
}
