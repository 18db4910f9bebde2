// A list's cells painted from one layout of their text: the same pixels as
// the style's own painting of the same cells.
#include "platform/celldelegate_p.h"
#include "platform/control_p.h"
#include "platform/listview_p.h"

#include "support/testsupport.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Texts that lay out in every way a cell may: short and clipped, in other
// scripts and directions, with marks, tabs, spaces at the ends, a line
// break (which the style paints), and none.
const char *const kTexts[] = {
    "42",
    "-17.25",
    "the ride went over a long hill and back again, slowly",
    "  spaces at both ends  ",
    "caf\u00E9 Gr\u00FC\u00DFe \u2014 (late)",
    "\u65E5\u672C\u8A9E\u306E\u6587\u5B57 and Latin after",
    "\u05E2\u05D1\u05E8\u05D9\u05EA right to left",
    "Latin then \u0627\u0644\u0639\u0631\u0628\u064A\u0629 42",
    "a\u0301e\u0308 combining marks, ffi fl ligatures",
    "tab\there\tand\tthere",
    "\U0001F600 emoji \U0001F6B2",
    "\u202Eoverride\u202C and \u2067isolate\u2069",
    "zero\u200Bwidth\u200Djoiners",
    "two\nlines",
    "",
    "x",
};

TControl *makeList(TControl *form)
{
    TControl *list =
        NEWLISTVIEW(form, TListViewStyle::lvsDetail, lvoGridLines | lvoRowSelect, nullptr, nullptr, nullptr);
    list->SETPOSITION(5, 8)->SETSIZE(225, 300);
    list->LVCOLADD("left", TTextAlign::taLeft, 70);
    list->LVCOLADD("right", TTextAlign::taRight, 55);
    list->LVCOLADD("centre", TTextAlign::taCenter, 45);
    list->LVCOLADD("narrow", TTextAlign::taLeft, 9);
    int row = 0;
    for (const char *text : kTexts) {
        list->LVITEMADD(text);
        for (int c = 1; c < 4; ++c)
            list->LVSETITEMTEXT(row, c, kTexts[(row + c) % std::size(kTexts)]);
        ++row;
    }
    return list;
}

QImage rendered(QTableView *view)
{
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->viewport()->render(&image);
    return image;
}

// The viewport as the list's own delegate paints it, and as the style's
// item delegate does.
std::pair<QImage, QImage> bothWays(QTableView *view)
{
    const QImage ours = rendered(view);
    QAbstractItemDelegate *own = view->itemDelegate();
    QStyledItemDelegate plain;
    view->setItemDelegate(&plain);
    const QImage theirs = rendered(view);
    view->setItemDelegate(own);
    return {ours, theirs};
}

// A cell of plain text in the view, as the view would hand it over.
QStyleOptionViewItem plainCell(QTableView *view)
{
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.text = QStringLiteral("plain");
    option.features = QStyleOptionViewItem::HasDisplay;
    option.textElideMode = Qt::ElideNone;
    option.state &= ~QStyle::State_HasFocus;
    return option;
}

} // namespace

TEST(CellDelegate, PaintsTheSamePixelsAsTheStyle)
{
    TControl *form = NEWFORM(nullptr, "cells");
    TControl *list = makeList(form);
    form->SETVISIBLE(true);
    FormSession::settle();
    auto *view = static_cast<QTableView *>(qtWidget(list));
    ASSERT_EQ(view->style()->name(), QLatin1String("fusion")); // else nothing here is laid out by the delegate
    ASSERT_NE(dynamic_cast<CellDelegate *>(view->itemDelegate()), nullptr);

    // Most cells are the delegate's own: one of plain text is.
    QStyleOptionViewItem option = plainCell(view);
    EXPECT_TRUE(isPaintedByOneLayout(option, view->style()));
    option.text = QStringLiteral("two\nlines");
    EXPECT_FALSE(isPaintedByOneLayout(option, view->style()));

    struct Case {
        const char *name;
        std::function<void()> set;
    };
    const Case cases[] = {
        {"as filled", [] {}},
        {"a row selected", [&] { list->LVSETITEMSTATE(2, LVIS_SELECTED, LVIS_SELECTED); }},
        {"scrolled across", [&] { view->horizontalScrollBar()->setValue(23); }},
        {"another row, the window not active", [&] {
             list->LVSETITEMSTATE(6, LVIS_SELECTED, LVIS_SELECTED);
             view->window()->setAttribute(Qt::WA_ShowWithoutActivating);
             QApplication::setActiveWindow(nullptr);
         }},
        {"the list disabled", [&] { view->setEnabled(false); }},
        {"right to left", [&] {
             view->setEnabled(true);
             view->setLayoutDirection(Qt::RightToLeft);
         }},
        {"a larger font", [&] {
             QFont font = view->font();
             font.setPixelSize(17);
             view->setFont(font);
         }},
    };
    for (const Case &c : cases) {
        c.set();
        FormSession::settle();
        const auto [ours, theirs] = bothWays(view);
        ASSERT_FALSE(ours.isNull());
        EXPECT_TRUE(ours == theirs) << c.name;
    }
    form->FREE();
}

// Under a style sheet the cells are the style sheet's: its colour for the
// items' text shows.
TEST(CellDelegate, LeavesCellsToAStyleSheet)
{
    TControl *form = NEWFORM(nullptr, "cells");
    TControl *list = makeList(form);
    form->SETVISIBLE(true);
    auto *view = static_cast<QTableView *>(qtWidget(list));
    view->setStyleSheet(QStringLiteral("QTableView::item { color: #ff0000; }"));
    FormSession::settle();
    EXPECT_FALSE(isPaintedByOneLayout(plainCell(view), view->style()));
    const auto [ours, theirs] = bothWays(view);
    EXPECT_TRUE(ours == theirs);
    form->FREE();
}
