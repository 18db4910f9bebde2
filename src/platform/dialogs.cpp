#include "platform/control_p.h"
#include "platform/dialoghost.h"
#include "platform/filedialog.h"
#include "platform/longwork.h"
#include "platform/longwork_p.h"
#include "platform/msgbox.h"
#include "platform/qtext_p.h"
#include "platform/runloop.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

DialogAnswerer *g_answerer = nullptr;

std::string mainCaption()
{
    TControl *applet = APPLET();
    return applet ? applet->GETCAPTION() : std::string();
}

QWidget *mainWindow()
{
    TControl *applet = APPLET();
    return applet ? qtWidget(applet) : nullptr;
}

// The room of the work area of the window's screen, and the frame the desktop
// puts round a window there: the one round the main window, once it shows.
struct ScreenRoom {
    QRect area;
    QSize frame;
};

std::optional<ScreenRoom> screenRoom(const QWidget &dialog, QWidget *window)
{
    QScreen *screen = window ? window->screen() : dialog.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    QSize frame(0, 0);
    if (window && window->isVisible())
        frame = (window->frameGeometry().size() - window->geometry().size()).expandedTo(QSize(0, 0));
    return ScreenRoom{screen->availableGeometry(), frame};
}

// Centred on centre, and moved wholly into the work area: Qt lets a dialog
// hang over the screen's edge.
void placeAt(QWidget &dialog, QPoint centre, const ScreenRoom &room)
{
    QRect placed(QPoint(0, 0), dialog.size() + room.frame);
    placed.moveCenter(centre);
    const QRect &area = room.area;
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.left() + area.width() - placed.width()));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.top() + area.height() - placed.height()));
    dialog.move(placed.topLeft());
}

// Qt places a message box before it has its size: the box takes its width
// from its text only as it shows, and then lies off the window's centre,
// over the screen's edge beside a window at that edge. A box without an
// owner would show in the middle of the screen, wherever the window is.
// Each box of the program lies centred over the main window, on the screen,
// once it knows its size.
class ProgramBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        QWidget *window = mainWindow();
        if (window && !window->isVisible())
            window = nullptr;
        // Without the window, where Qt put it, on the screen.
        if (const std::optional<ScreenRoom> room = screenRoom(*this, window))
            placeAt(*this, window ? window->frameGeometry().center() : frameGeometry().center(), *room);
    }
};

// Qt's own widget message box, answering as the handheld's does.
int qtMessageBox(const MessageBoxCall &call)
{
    ProgramBox box(qtWidget(call.owner));
    box.setWindowTitle(qs(call.title));
    box.setText(qs(call.text));
    box.setTextFormat(Qt::PlainText);
    switch (call.flags & MB_ICONMASK) {
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    // Yes/No, with No the default where asked; otherwise OK, or OK/Cancel.
    const bool isYesNo = (call.flags & MB_BUTTONMASK) == MB_YESNO;
    QPushButton *first = box.addButton(isYesNo ? QMessageBox::Yes : QMessageBox::Ok);
    QPushButton *second = nullptr;
    if (isYesNo)
        second = box.addButton(QMessageBox::No);
    else if ((call.flags & MB_BUTTONMASK) == MB_OKCANCEL)
        second = box.addButton(QMessageBox::Cancel);
    box.setEscapeButton(second ? second : first);
    box.setDefaultButton(second && (call.flags & MB_DEFMASK) == MB_DEFBUTTON2 ? second : first);
    if (LongWork::isRunning()) {
        execInWork(&box);
    } else {
        box.setWindowModality(Qt::ApplicationModal);
        if (call.flags & MB_SETFOREGROUND) {
            box.show();
            box.raise();
            box.activateWindow();
        }
        box.exec();
    }
    const bool isSecond = second && box.clickedButton() == second;
    if (isYesNo)
        return isSecond ? IDNO : IDYES;
    return isSecond ? IDCANCEL : IDOK;
}

// "desc|pattern|desc|pattern" as Qt's name filters. "*.*" means every file,
// with or without a dot in its name.
QStringList nameFilters(const std::string &filter)
{
    QStringList parts = qs(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString &p : patterns)
            if (p.trimmed() == QLatin1String("*.*"))
                p = QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

// Qt sizes its file dialog for a desktop: at QT_SCALE_FACTOR=2 it is 1252 x
// 820 device pixels, and on a 1024 x 768 screen Open and Cancel lie beyond
// the edge. The dialog keeps within the work area of the window's screen, the
// frame the desktop puts round it included; its parts shrink with it.
void fitToScreen(QDialog &dialog, QWidget *owner)
{
    QWidget *window = owner ? owner->window() : nullptr;
    const std::optional<ScreenRoom> room = screenRoom(dialog, window);
    if (!room)
        return;
    const QSize fits = (room->area.size() - room->frame).expandedTo(QSize(1, 1));
    // Below the layout's own minimum the list and the fields give way, so that
    // the buttons stay on the screen.
    dialog.layout()->setSizeConstraint(QLayout::SetNoConstraint);
    dialog.setMinimumSize(dialog.minimumSizeHint().boundedTo(fits));
    dialog.setMaximumSize(fits);
    dialog.resize(dialog.sizeHint().boundedTo(fits));
    // Over the window as Qt puts it.
    placeAt(dialog, window ? window->frameGeometry().center() : room->area.center(), *room);
}

// The files opened before, in the dialog as places to go: the folder of
// each, newest first, each once. Qt's dialog takes only folders there: a
// file in its side bar or its history it leaves out.
class RecentPlaces {
public:
    RecentPlaces(QFileDialog &dialog, const std::vector<std::string> &files)
        : m_dialog(dialog), m_history(dialog.history())
    {
        QStringList folders;
        for (const std::string &file : files) {
            const QString folder = QFileInfo(qs(file)).absolutePath();
            if (!folders.contains(folder) && QFileInfo(folder).isDir())
                folders << folder;
        }
        if (folders.isEmpty())
            return;
        // After the places Qt offers anyway (the computer, the home folder,
        // the user's own bookmarks).
        QList<QUrl> sidebar = dialog.sidebarUrls();
        for (const QString &folder : folders) {
            const QUrl url = QUrl::fromLocalFile(folder);
            if (!sidebar.contains(url)) {
                sidebar << url;
                m_added << url;
            }
        }
        dialog.setSidebarUrls(sidebar);
        // Qt's history runs from the oldest to the newest; its list of recent
        // places shows the newest first.
        QStringList history;
        for (qsizetype i = folders.size(); i-- > 0;)
            history << folders[i];
        dialog.setHistory(history);
        m_isChanged = true;
    }
    // Qt keeps the side bar and the history in its own settings as the dialog
    // goes, and shows them again in the next one. The recent places are kept
    // in ours, and a folder whose files are gone must not come back from
    // Qt's: they go again, and a bookmark the user added stays.
    ~RecentPlaces()
    {
        if (!m_isChanged)
            return;
        QList<QUrl> sidebar;
        for (const QUrl &url : m_dialog.sidebarUrls())
            if (!m_added.contains(url))
                sidebar << url;
        m_dialog.setSidebarUrls(sidebar);
        m_dialog.setHistory(m_history);
    }
    RecentPlaces(const RecentPlaces &) = delete;
    RecentPlaces &operator=(const RecentPlaces &) = delete;

private:
    QFileDialog &m_dialog;
    QStringList m_history; // Qt's own, as the dialog came
    QList<QUrl> m_added;   // the side bar's places that were not there before
    bool m_isChanged = false;
};

std::optional<std::string> qtFileDialog(const FileDialogCall &call, int &chosenFilter)
{
    QFileDialog dialog(qtWidget(call.owner), qs(call.title), qs(call.initialFolder));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(call.isSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(call.isSave ? QFileDialog::AnyFile
                                   : ((call.options & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                                         : QFileDialog::AnyFile));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(call.options & OFN_OVERWRITEPROMPT));
    const QStringList filters = nameFilters(call.filter);
    dialog.setNameFilters(filters);
    if (call.filterIndex >= 1 && call.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[call.filterIndex - 1]);
    if (!call.nameField.empty())
        dialog.selectFile(qs(call.nameField));
    const RecentPlaces recent(dialog, call.recentFiles);
    fitToScreen(dialog, qtWidget(call.owner));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    chosenFilter = chosen >= 0 ? static_cast<int>(chosen) + 1 : call.filterIndex;
    return utf8(dialog.selectedFiles().first());
}

} // namespace

void setDialogAnswerer(DialogAnswerer *answerer) { g_answerer = answerer; }
DialogAnswerer *dialogAnswerer() { return g_answerer; }

int MESSAGEBOX(TControl *owner, std::string_view text, std::string_view title, unsigned flags)
{
    MessageBoxCall call{std::string(text), std::string(title), flags, owner};
    endProgressForBox();
    const int answer = g_answerer ? g_answerer->messageBox(call) : qtMessageBox(call);
    restartActionClock();
    return answer;
}

int MSGBOX(std::string_view text, unsigned flags)
{
    return MESSAGEBOX(nullptr, text, mainCaption(), flags);
}

void SHOWMESSAGE(std::string_view text)
{
    MESSAGEBOX(APPLET(), text, mainCaption(), MB_OK | MB_SETFOREGROUND);
}

bool TOpenSaveDialog::EXECUTE()
{
    FileDialogCall call;
    call.isSave = !OpenDialog;
    call.title = Title;
    call.filter = Filter;
    call.nameField = Filename;
    call.filterIndex = FilterIndex;
    call.initialFolder = InitialDir;
    call.options = Options;
    call.owner = WndOwner;
    call.recentFiles = RecentFiles;
    int filter = FilterIndex;
    std::optional<std::string> chosen;
    if (g_answerer) {
        chosen = g_answerer->fileDialog(call);
        if (chosen)
            filter = g_answerer->chosenFilterIndex(call);
    } else {
        chosen = qtFileDialog(call, filter);
    }
    restartActionClock();
    Filename = chosen ? *chosen : std::string();
    if (chosen)
        FilterIndex = filter;
    return chosen.has_value();
}

TOpenSaveDialog *NEWOPENSAVEDIALOG(std::string_view title, std::string_view initialDir, unsigned options)
{
    auto *dialog = newObj<TOpenSaveDialog>();
    dialog->Title = std::string(title);
    dialog->InitialDir = std::string(initialDir);
    dialog->Options = options;
    return dialog;
}
