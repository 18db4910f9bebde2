// The layout that NEWFORM1 builds, control by control, and the facts of each
// kind of control that a user sees: what wraps, what is cut, what scrolls.
#include "platform/control_p.h"

#include "form/unit1_p.h"
#include "support/testsupport.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Bits for ControlRow::notes, combined with |: a wrapped, bold, red label is 1 + 2 + 4 = 7. A
// missing bit is a claim too, since EveryControlAsBuilt compares each property with "(notes & bit)
// != 0" and fails on a property that the row leaves out.
enum Note : unsigned { kWrap = 1, kBold = 2, kRed = 4, kCentre = 8, kBorder = 16 };

using Field = TControl *TFORM1::*;

// One control as the form should build it. The control and its parent are pointers to members, not
// pointers to objects, so a single table serves each test's own form through s.form()->*row.field.
struct ControlRow {
    const char *name;
    Field field;
    Field parent;
    TControlKind kind;
    // Compared in full for buttons, labels and edit boxes, but just as the beginning of
    // LBLDBLOC3's caption. For panels, lists and the image it is not compared.
    std::string text;
    // In pixels, with left and top counted from the parent's corner, as in QWidget::geometry().
    int left, top, width, height;
    unsigned notes;
};

constexpr auto kPanel = TControlKind::Panel;
constexpr auto kButton = TControlKind::Button;
constexpr auto kLabel = TControlKind::Label;
constexpr auto kEdit = TControlKind::EditBox;
constexpr auto kList = TControlKind::ListView;
constexpr auto kImage = TControlKind::ImageShow;

// Both versions are asked of the libraries loaded at run time, not taken from header macros, so
// the expected text follows the libraries that the test really runs with.
std::string builtOnLine() { return "Built on Qt " + std::string(qVersion()) + " and SQLite " + sqlite3_libversion(); }

const std::vector<ControlRow> &layout()
{
    // Built once, on the first call, and shared by the tests that walk it. The order of the rows
    // does not matter, but a control added to or removed from the form needs its row changed here,
    // or TheTableIsTheWholeWindow fails.
    static const std::vector<ControlRow> rows = {
        {"PNLBROW", &TFORM1::PNLBROW, &TFORM1::FORM, kPanel, "", 0, 0, 236, 277, 0},
        {"BUTTON10", &TFORM1::BUTTON10, &TFORM1::PNLBROW, kButton, "Close", 172, 242, 58, 22, 0},
        {"LISTBROW", &TFORM1::LISTBROW, &TFORM1::PNLBROW, kList, "", 5, 8, 225, 232, kBorder},

        {"PNLBROWSER", &TFORM1::PNLBROWSER, &TFORM1::FORM, kPanel, "", 0, 0, 236, 277, 0},
        {"SQLCMD", &TFORM1::SQLCMD, &TFORM1::PNLBROWSER, kEdit, "\r\n", 3, 8, 224, 50, kBorder},
        {"BUTTON2", &TFORM1::BUTTON2, &TFORM1::PNLBROWSER, kButton, "Run", 112, 60, 58, 22, 0},
        {"BUTTON3", &TFORM1::BUTTON3, &TFORM1::PNLBROWSER, kButton, "Detail", 171, 60, 58, 22, 0},
        {"BUTTON4", &TFORM1::BUTTON4, &TFORM1::PNLBROWSER, kButton, "Save", 0, 60, 58, 22, 0},
        {"BUTTON5", &TFORM1::BUTTON5, &TFORM1::PNLBROWSER, kButton, "Load", 58, 60, 58, 22, 0},
        {"LISTDATA", &TFORM1::LISTDATA, &TFORM1::PNLBROWSER, kList, "", 4, 86, 225, 178, kBorder},

        {"PNLCONN", &TFORM1::PNLCONN, &TFORM1::FORM, kPanel, "", 0, 0, 236, 277, 0},
        {"LABEL1", &TFORM1::LABEL1, &TFORM1::PNLCONN, kLabel, "Database Location", 14, 14, 104, 14, kBold},
        {"LBLDBLOC", &TFORM1::LBLDBLOC, &TFORM1::PNLCONN, kLabel, "No Database Attached", 14, 38, 216, 40,
         kWrap | kBold | kRed},
        {"LBLDBLOC1", &TFORM1::LBLDBLOC1, &TFORM1::PNLCONN, kLabel, "Status = Not Connected", 16, 89, 216, 17,
         kWrap | kBold | kRed},
        {"LBLDBLOC2", &TFORM1::LBLDBLOC2, &TFORM1::PNLCONN, kLabel, "Size = 0 kB", 16, 109, 216, 17,
         kWrap | kBold | kRed},
        {"LBLDBLOC6", &TFORM1::LBLDBLOC6, &TFORM1::PNLCONN, kLabel, "Tabel = 0", 16, 128, 216, 17,
         kWrap | kBold | kRed},
        {"LBLDBLOC7", &TFORM1::LBLDBLOC7, &TFORM1::PNLCONN, kLabel, "View = 0", 16, 148, 216, 17,
         kWrap | kBold | kRed},
        {"BUTTON1", &TFORM1::BUTTON1, &TFORM1::PNLCONN, kButton, "Find", 141, 9, 64, 22, 0},

        {"PNLME", &TFORM1::PNLME, &TFORM1::FORM, kPanel, "", 0, 0, 236, 277, 0},
        {"LBLDBLOC10", &TFORM1::LBLDBLOC10, &TFORM1::PNLME, kLabel,
         "A browser and query tool for SQLite 3 database files", 8, 48, 216, 32, kWrap | kRed | kCentre},
        {"LBLDBLOC3", &TFORM1::LBLDBLOC3, &TFORM1::PNLME, kLabel, "Velotab Browser ", 11, 32, 216, 16,
         kWrap | kBold | kRed | kCentre}, // then the version
        {"LBLDBLOC4", &TFORM1::LBLDBLOC4, &TFORM1::PNLME, kLabel, "Made by the Velotab Browser developers", 8, 192,
         216, 31, kWrap | kBold | kRed | kCentre},
        {"LBLDBLOC5", &TFORM1::LBLDBLOC5, &TFORM1::PNLME, kLabel, builtOnLine(), 8, 222, 216, 32,
         kWrap | kBold | kRed | kCentre},
        {"LBLDBLOC8", &TFORM1::LBLDBLOC8, &TFORM1::PNLME, kLabel, "This Software is Freeware", 5, 88, 216, 16,
         kWrap | kBold | kRed | kCentre},
        {"LBLDBLOC9", &TFORM1::LBLDBLOC9, &TFORM1::PNLME, kLabel, "Use at your own risk", 5, 104, 216, 16,
         kWrap | kBold | kRed | kCentre},
        {"IMAGESHOW1", &TFORM1::IMAGESHOW1, &TFORM1::PNLME, kImage, "", 2, 2, 232, 273, kBorder},

        {"PNLTABLE", &TFORM1::PNLTABLE, &TFORM1::FORM, kPanel, "", 0, 0, 236, 277, 0},
        {"SQLTEXT", &TFORM1::SQLTEXT, &TFORM1::PNLTABLE, kEdit, "Memo1\r\n", 6, 148, 224, 118, kBorder},
        {"BUTTON6", &TFORM1::BUTTON6, &TFORM1::PNLTABLE, kButton, "Apply", 176, 123, 58, 22, 0},
        {"BUTTON7", &TFORM1::BUTTON7, &TFORM1::PNLTABLE, kButton, "List", 119, 123, 58, 22, 0},
        {"BUTTON8", &TFORM1::BUTTON8, &TFORM1::PNLTABLE, kButton, "Field(s)", 5, 123, 58, 22, 0},
        {"BUTTON9", &TFORM1::BUTTON9, &TFORM1::PNLTABLE, kButton, "SQL", 63, 123, 58, 22, 0},
        {"LISTDETIL", &TFORM1::LISTDETIL, &TFORM1::PNLTABLE, kList, "", 6, 148, 225, 119, kBorder},
        {"LISTTBL", &TFORM1::LISTTBL, &TFORM1::PNLTABLE, kList, "", 5, 8, 225, 112, kBorder},
    };
    return rows;
}

// Panels, labels and the image fall to the default and are white like the form; a new kind would
// be expected white as well until it gets a case.
TColor expectedBackground(TControlKind kind)
{
    switch (kind) {
    case TControlKind::Button:
        return clBtnFace;
    case TControlKind::ListView:
    case TControlKind::EditBox:
        return clWindow;
    default:
        return clWhite;
    }
}

// The name a screen reader would be given. Qt keeps and owns the interface, so it is not deleted
// here; a widget without one yields an empty name, which then fails the comparison instead of
// crashing.
QString accessibleName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Each row is checked twice: first the properties the TControl reports, then the Qt widget behind
// it, so a setter that stores a value without passing it on to Qt is caught.
TEST(Layout, EveryControlAsBuilt)
{
    FormSession s(false);
    for (const ControlRow &row : layout()) {
        SCOPED_TRACE(row.name);
        TControl *c = s.form()->*row.field;
        // An ASSERT leaves the whole test, not just this row, because the lines below dereference
        // c. The EXPECT checks let the remaining rows run.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->parent(), s.form()->*row.parent);
        EXPECT_EQ(c->kind(), row.kind);
        if (std::string(row.name) == "LBLDBLOC3") {
            // The build line: the program's name and its version.
            const std::string text = c->GETCAPTION();
            // A search backwards from position 0 can match nowhere else, so this is a "starts
            // with" test.
            EXPECT_EQ(text.rfind(row.text, 0), 0u) << text;
            // Guards the index below: the prefix has 16 characters, so the caption needs at least
            // 17 for text[16] to be the first character of the version.
            ASSERT_GT(text.size(), row.text.size());
            // The cast is needed because isdigit is undefined for a negative char, which a byte
            // above 127 can be.
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[row.text.size()]))) << text;
        } else if (row.kind != kList && row.kind != kImage && row.kind != kPanel) {
            // Edit boxes are compared with their line ends, so "Memo1\r\n" must come back with
            // both the CR and the LF.
            EXPECT_EQ(c->GETCAPTION(), row.text);
        }
        EXPECT_EQ(c->LEFT(), row.left);
        EXPECT_EQ(c->TOP(), row.top);
        EXPECT_EQ(c->WIDTH(), row.width);
        EXPECT_EQ(c->HEIGHT(), row.height);
        EXPECT_EQ(c->WORDWRAP(), (row.notes & kWrap) != 0);
        EXPECT_EQ((c->FONTSTYLE() & fsBold) != 0, (row.notes & kBold) != 0);
        EXPECT_EQ(c->FONTCOLOR(), (row.notes & kRed) ? clRed : clWindowText);
        if (row.kind == kLabel) {
            // Alignment is compared for labels alone; kCentre on a row of another kind would not
            // be checked here.
            EXPECT_EQ(c->TEXTALIGN(), (row.notes & kCentre) ? TTextAlign::taCenter : TTextAlign::taLeft);
        }
        EXPECT_EQ(c->HASBORDER(), (row.notes & kBorder) != 0);
        EXPECT_EQ(c->CTLCOLOR(), expectedBackground(row.kind));
        // Every control uses the main window's font.
        EXPECT_EQ(c->FONTNAME(), "tahoma");
        EXPECT_EQ(c->FONTHEIGHT(), 13);

        // What Qt shows of it.
        QWidget *w = qtWidget(c);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(row.left, row.top, row.width, row.height));
        // The form's widget is the whole window, menu bar included, so a panel's Qt parent is the
        // inner "client" widget and not the form's own. Deeper controls sit directly in their
        // panel's widget.
        EXPECT_EQ(w->parentWidget(), qtWidget(c->parent()) == qtWidget(s->FORM)
                                         ? qtWidget(s->FORM)->findChild<QWidget *>(QStringLiteral("client"))
                                         : qtWidget(c->parent()));
        // The real font may come out smaller than the nominal 13 pixels but not taller, or a line
        // of text would no longer fit labels such as LABEL1, which is 14 high.
        EXPECT_LE(QFontMetrics(w->font()).height(), 13);
        EXPECT_EQ(w->font().bold(), (row.notes & kBold) != 0);
        EXPECT_EQ(w->objectName().toStdString(), row.name);
        // These kinds have no caption that could serve as a name, or one that is the user's text,
        // so they are announced by their field name. Buttons and labels are announced by what they
        // show; the image is in neither group and its name is not checked.
        const bool isNamedByField = row.kind == kPanel || row.kind == kList || row.kind == kEdit;
        const QString visibleText = QString::fromStdString(c->GETCAPTION());
        if (isNamedByField) {
            EXPECT_EQ(accessibleName(w).toStdString(), row.name);
        } else if (row.kind == kButton || row.kind == kLabel) {
            EXPECT_EQ(accessibleName(w), visibleText);
        }
        if (auto *label = qobject_cast<QLabel *>(w)) {
            EXPECT_EQ(label->wordWrap(), (row.notes & kWrap) != 0);
            // Tests the horizontal bit by itself, because alignment() also carries the vertical
            // alignment.
            EXPECT_EQ((label->alignment() & Qt::AlignHCenter) != 0, (row.notes & kCentre) != 0);
            EXPECT_EQ(label->palette().color(QPalette::WindowText),
                      (row.notes & kRed) ? QColor(255, 0, 0) : qtColor(clWindowText));
            EXPECT_EQ(label->palette().color(QPalette::Window), QColor(255, 255, 255));
        }
        if (row.kind == kPanel || row.kind == kImage) {
            EXPECT_EQ(w->palette().color(QPalette::Window), QColor(255, 255, 255));
        }
        // Labels, edit boxes and table views derive from QFrame, and their frame must agree with
        // kBorder. A push button does not, so its row must not claim a border.
        if (auto *frame = qobject_cast<QFrame *>(w)) {
            EXPECT_EQ(frame->frameShape() != QFrame::NoFrame, (row.notes & kBorder) != 0);
        } else {
            EXPECT_EQ(row.notes & kBorder, 0u);
        }
    }
}

// Everything the layout places on a panel is in the table, and nothing else.
TEST(Layout, TheTableIsTheWholeWindow)
{
    FormSession s(false);
    std::vector<std::string> built;
    std::vector<std::string> listed;
    for (TControl *panel : s->FORM->children()) {
        built.push_back(panel->NAME());
        for (TControl *child : panel->children()) {
            built.push_back(child->NAME());
            // The walk goes two levels deep, panels and their children. This check makes that
            // enough: a control nested deeper would otherwise be missed by the comparison.
            EXPECT_TRUE(child->children().empty()) << child->NAME();
        }
    }
    for (const ControlRow &row : layout())
        listed.push_back(row.name);
    // Sorted because the order of creation and the order of the table need not agree. Duplicates
    // are kept, so a control listed twice still shows up as a difference.
    std::sort(built.begin(), built.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(built, listed);
}

TEST(Layout, MainWindow)
{
    FormSession s;
    TControl *form = s->FORM;
    EXPECT_EQ(form->kind(), TControlKind::Form);
    EXPECT_EQ(form->parent(), nullptr);
    EXPECT_EQ(APPLET(), form);
    EXPECT_EQ(form->GETCAPTION(), "Velotab Browser ");
    EXPECT_EQ(form->FONTNAME(), "tahoma");
    EXPECT_EQ(form->FONTHEIGHT(), 13);
    EXPECT_EQ(form->FONTCOLOR(), clWindowText);
    EXPECT_EQ(form->CTLCOLOR(), clWhite);
    EXPECT_FALSE(form->CTL3D());
    EXPECT_EQ(form->CURSOR(), IDC_ARROW);
    EXPECT_EQ(form->NAME(), "FORM");
    EXPECT_EQ(s->KOLFORM1, nullptr);
    EXPECT_EQ(s->KOLPROJECT1, nullptr);

    QWidget *w = qtWidget(form);
    // The trailing blank belongs to the caption and must reach the window title unchanged.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Velotab Browser "));
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // A fixed handheld screen: the client area above a 26-pixel menu bar.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    // 268 for the client area and 26 for the menu bar make a window 294 high.
    EXPECT_EQ(w->size(), QSize(240, 268 + 26));
    QWidget *client = w->findChild<QWidget *>(QStringLiteral("client"));
    ASSERT_NE(client, nullptr);
    // The panels are 277 high, so their last 277 - 268 = 9 pixels lie below this area and are cut
    // off. Controls that must be seen whole have to end by 268, as LISTDETIL does at 148 + 119 =
    // 267.
    EXPECT_EQ(client->geometry(), QRect(0, 0, 240, 268));
    EXPECT_EQ(client->palette().color(QPalette::Window), QColor(255, 255, 255));

    // The busy cursor shows over the whole window while a handler queries.
    {
        // The block matters: the cursor changes when busy is constructed and goes back when it is
        // destroyed, so the checks after the brace see it restored.
        BusyCursor busy(form);
        EXPECT_EQ(form->CURSOR(), IDC_APPSTARTING);
        EXPECT_EQ(w->cursor().shape(), Qt::BusyCursor);
    }
    EXPECT_EQ(form->CURSOR(), IDC_ARROW);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
}

TEST(Layout, Menu)
{
    struct Item {
        // Items are numbered through the whole menu, submenu items included, and parent holds such
        // a number, or -1 for an entry on the bar. "This ..." is item 6 under item 5.
        int number;
        int constant;
        const char *text;
        int parent;
        bool hasSubmenu;
        bool hasHandler;
    };
    const Item items[] = {
        {0, N1, "Tools", -1, true, false},          {1, N2, "Connection", 0, false, true},
        {2, N3, "Table Browser", 0, false, true},   {3, N4, "SQL Browser", 0, false, true},
        {4, N7, "Quit", 0, false, true},            {5, N5, "About ", -1, true, true},
        {6, N6, "This ...", 5, false, true},
    };
    FormSession s(false);
    TMenu *menu = s->MAINMENU1;
    ASSERT_EQ(menu->COUNT(), 7);
    for (const Item &it : items) {
        SCOPED_TRACE(it.text);
        // The names do not follow the numbers: N7 stands for item 4, while N5 and N6 are 5 and 6.
        // Inserting an item shifts the later numbers, and the constants must move with them.
        EXPECT_EQ(it.constant, it.number);
        EXPECT_EQ(menu->ITEMTEXT(it.number), it.text);
        EXPECT_EQ(menu->ITEMPARENT(it.number), it.parent);
        EXPECT_EQ(menu->HASSUBMENU(it.number), it.hasSubmenu);
        EXPECT_EQ(menu->HASHANDLER(it.number), it.hasHandler);
    }

    // The bar at the bottom of the window, its buttons dropping the submenus.
    QWidget *window = qtWidget(s->FORM);
    auto *bar = window->findChild<QMenuBar *>(QStringLiteral("MAINMENU1"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry(), QRect(0, 268, 240, 26));
    // A native bar would be shown by the desktop outside the window, and the 26 pixels kept for it
    // would stay empty.
    EXPECT_FALSE(bar->isNativeMenuBar());
    // Takes a QWidget because both the bar and its drop-down menus are widgets that hold actions.
    auto texts = [](QWidget *holder) {
        std::vector<std::string> out;
        for (QAction *a : holder->actions())
            out.push_back(a->text().toStdString());
        return out;
    };
    EXPECT_EQ(texts(bar), (std::vector<std::string>{"Tools", "About "}));
    // Must come before the two lookups by index, which would run past the end of a shorter bar.
    ASSERT_EQ(bar->actions().size(), 2);
    // menu() is null for an entry without a submenu, hence the checks before the texts are read.
    QMenu *tools = bar->actions()[0]->menu();
    QMenu *about = bar->actions()[1]->menu();
    ASSERT_NE(tools, nullptr);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(texts(tools), (std::vector<std::string>{"Connection", "Table Browser", "SQL Browser", "Quit"}));
    EXPECT_EQ(texts(about), std::vector<std::string>{"This ..."});
}

TEST(Layout, FileDialogs)
{
    struct Case {
        const char *name;
        TOpenSaveDialog *TFORM1::*field;
        const char *title;
        const char *filter;
    };
    const Case cases[] = {
        {"ODLG", &TFORM1::ODLG, "Search SQLite3 Database", "SQLite3 datafile|*.db3|All Files|*.*"},
        {"OCMDDLG", &TFORM1::OCMDDLG, "", "SQL script|*.sql|All Files|*.*"},
    };
    FormSession s(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TOpenSaveDialog *dialog = s.form()->*c.field;
        ASSERT_NE(dialog, nullptr);
        // A new answerer for each dialog, so that its record holds this one call and the expected
        // count stays 1.
        ScriptedAnswerer answers;
        dialog->EXECUTE();
        ASSERT_EQ(answers.dialogs.size(), 1u);
        const FileDialogCall &call = answers.dialogs[0];
        EXPECT_EQ(call.title, c.title);
        // Descriptions and patterns alternate between the bars: "SQL script" goes with *.sql, "All
        // Files" with *.*.
        EXPECT_EQ(call.filter, c.filter);
        EXPECT_EQ(call.initialFolder, "");
        EXPECT_EQ(call.nameField, "");
        // An exact match: both dialogs carry the same four flags, and an extra flag fails as
        // surely as a missing one.
        EXPECT_EQ(call.options, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
        EXPECT_EQ(call.owner, s->FORM);
        EXPECT_FALSE(call.isSave);
    }
    ASSERT_NE(s->IMAGELIST1, nullptr);
    EXPECT_EQ(s->IMAGELIST1->owner(), s->FORM);
    EXPECT_EQ(s->IMAGELIST1->COUNT(), 0);
    EXPECT_EQ(s->IMAGELIST1->COLORDEPTH(), 0);
}

TEST(Layout, ListViewsStartEmptyAndShowRowsAsOnTheHandheld)
{
    FormSession s(false);
    for (TControl *list : {s->LISTBROW, s->LISTDATA, s->LISTDETIL, s->LISTTBL}) {
        SCOPED_TRACE(list->NAME());
        EXPECT_EQ(list->LVCOLCOUNT(), 0);
        EXPECT_EQ(list->LVCOUNT(), 0);
        EXPECT_EQ(list->LVSTYLE(), TListViewStyle::lvsDetail);
        // Compared as a whole, so switching on any further list option fails here too.
        EXPECT_EQ(list->LVOPTIONS(), lvoGridLines | lvoRowSelect);
        auto *view = static_cast<QTableView *>(qtWidget(list));
        EXPECT_TRUE(view->showGrid());
        EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_NE(view->frameShape(), QFrame::NoFrame);
        // isVisible() is false for everything in a window that is not shown, so the header is
        // judged only when the view itself is on screen.
        EXPECT_TRUE(view->horizontalHeader()->isVisible() || !view->isVisible());
        // isVisibleTo() asks whether the header would show if the view did, so this holds even for
        // a window that is not shown.
        EXPECT_FALSE(view->verticalHeader()->isVisibleTo(view));
        const QPalette pal = view->palette();
        EXPECT_EQ(pal.color(QPalette::Base), qtColor(clWindow));
        // The selection stays shown while another control has the focus.
        EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::Highlight), pal.color(QPalette::Active, QPalette::Highlight));
    }
}

TEST(Layout, EditBoxesWrapAndScrollOnlyVertically)
{
    FormSession s;
    for (TControl *box : {s->SQLCMD, s->SQLTEXT}) {
        SCOPED_TRACE(box->NAME());
        auto *edit = static_cast<QPlainTextEdit *>(qtWidget(box));
        EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_FALSE(edit->isReadOnly());
        EXPECT_EQ(edit->palette().color(QPalette::Base), qtColor(clWindow));

        // One long line, without a blank to break at, still wraps.
        box->SETCAPTION("select " + std::string(120, 'x') + " from t;");
        FormSession::settle();
        // The text has no line break and is therefore one block; its layout's line count is the
        // number of lines it was wrapped into.
        QTextLayout *lines = edit->document()->firstBlock().layout();
        ASSERT_NE(lines, nullptr);
        EXPECT_GT(lines->lineCount(), 1);
        // The bar is hidden by its policy, but its range would still grow if a line ran past the
        // right edge; 0 means nothing does.
        EXPECT_EQ(edit->horizontalScrollBar()->maximum(), 0);
        // Wrapping is a matter of display: no line breaks may find their way into the text that is
        // read back.
        EXPECT_EQ(box->GETCAPTION(), "select " + std::string(120, 'x') + " from t;");
    }
}

// How much of the label's height holds ink of its text colour, row by row
// from the top: a second line shows as ink below the first.
int lowestInkRow(QWidget *label)
{
    // grab() paints the label by itself, so the image holds its text even where another widget
    // lies over it.
    const QImage image = label->grab().toImage();
    const QColor paper = label->palette().color(QPalette::Window);
    // Stays -1 for a label without ink. Rows are visited from the top down, so the last assignment
    // is the lowest row.
    int lowest = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != paper)
                lowest = y;
    return lowest;
}

// The counterpart for the width. Each row starts again at column 0, so a column counts only if it
// is beyond the best so far: ink up to 40 in one row and up to 25 in the next gives 40. Without
// ink the result is -1.
int rightmostInkColumn(QWidget *label)
{
    const QImage image = label->grab().toImage();
    const QColor paper = label->palette().color(QPalette::Window);
    int rightmost = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != paper && x > rightmost)
                rightmost = x;
    return rightmost;
}

TEST(Layout, WrappedLabelsContinueOnTheNextLineOthersAreCut)
{
    FormSession s;
    s->PNLCONN->BRINGTOFRONT();
    const std::string path = "/home/user/databases/a rather long folder name/chinook.sqlite";

    // LBLDBLOC wraps: the path continues on the next line inside the label.
    s->LBLDBLOC->SETCAPTION(path);
    FormSession::settle();
    QWidget *wrapped = qtWidget(s->LBLDBLOC);
    const int line = QFontMetrics(wrapped->font()).height();
    // A single line at the top covers rows 0 to line - 1, so ink further down than that belongs to
    // a later line.
    EXPECT_GT(lowestInkRow(wrapped), line);
    EXPECT_EQ(wrapped->geometry(), QRect(14, 38, 216, 40));

    // LABEL1 does not: the text stays on its one line and is cut at the
    // label's right edge; the label keeps its size.
    s->LABEL1->SETCAPTION(path);
    FormSession::settle();
    QWidget *cut = qtWidget(s->LABEL1);
    EXPECT_EQ(cut->geometry(), QRect(14, 14, 104, 14));
    // The cut text must reach columns 97 to 103 of 104. The 8 pixels of slack allow for a gap
    // between letters or a blank falling at the edge.
    EXPECT_GT(rightmostInkColumn(cut), 104 - 8);
    // The cut is in the painting alone; the caption keeps the whole path.
    EXPECT_EQ(s->LABEL1->GETCAPTION(), path);
}

// No caption of the start screen is clipped: every text fits its control.
TEST(Layout, StartTextsFitTheirControls)
{
    FormSession s(false);
    for (const ControlRow &row : layout()) {
        if (row.kind != kLabel && row.kind != kButton)
            continue;
        SCOPED_TRACE(row.name);
        TControl *c = s.form()->*row.field;
        QWidget *w = qtWidget(c);
        // Taken from the widget's own font, so bold labels are measured with their wider letters.
        const QFontMetrics metrics(w->font());
        // Read from the control and not from the table, because LBLDBLOC3's row lacks the version
        // that its caption ends with.
        const QString text = QString::fromStdString(c->GETCAPTION());
        if (auto *label = qobject_cast<QLabel *>(w); label && label->wordWrap()) {
            // The text is wrapped at the label's width. The height of 1000 leaves room for more
            // lines than a label has, so the result is the height the text needs, not the height
            // it was given.
            const QRect needed = metrics.boundingRect(QRect(0, 0, row.width, 1000), Qt::TextWordWrap, text);
            EXPECT_LE(needed.height(), row.height) << text.toStdString();
            // Wrapping breaks between words, so a single word wider than the label shows up here
            // as a width that is too large.
            EXPECT_LE(needed.width(), row.width) << text.toStdString();
        } else {
            // A button 58 wide thus leaves 58 - 8 = 50 pixels for a text such as "Field(s)"; a
            // label may use its full width.
            const int margin = row.kind == kButton ? 8 : 0; // the button's frame
            EXPECT_LE(metrics.horizontalAdvance(text) + margin, row.width) << text.toStdString();
            EXPECT_LE(metrics.height(), row.height);
        }
    }
}

} // namespace
