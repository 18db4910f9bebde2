// A list's cell as the style paints it, from one layout of its text.
#include "platform/celldelegate_p.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

namespace {

// A character at which a layout may begin a new line, or which the
// style's item text treats as one.
bool breaksTheLine(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0x0B || u == 0x0C || u == 0x85;
}

} // namespace

bool isPaintedByOneLayout(const QStyleOptionViewItem &option, const QStyle *style)
{
    // A style sheet (the program sets none, but Qt takes one from the
    // command line) paints items by its own rules, over the style's.
    if (!style || style->name() != QLatin1String("fusion") || style->inherits("QStyleSheetStyle"))
        return false;
    const auto others = QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator |
                        QStyleOptionViewItem::HasDecoration;
    if ((option.features & others) || !option.icon.isNull() || option.textElideMode != Qt::ElideNone ||
        (option.state & (QStyle::State_HasFocus | QStyle::State_Editing)) || option.text.isEmpty())
        return false;
    for (QChar c : option.text)
        if (breaksTheLine(c))
            return false;
    return true;
}

void CellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    if (!isPaintedByOneLayout(cell, style)) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    painter->save();
    painter->setClipRect(cell.rect);
    // The background: the selection, the alternate rows, the item's brush.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);
    // The text, in the pen the style gives an item's text.
    QPalette::ColorGroup group = (cell.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->setPen(cell.palette.color(group, (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                     : QPalette::Text));
    // Without an icon or a check box the text has the whole cell, less a
    // margin at each side; it is one line, aligned across in that width and
    // centred (or set) down by its height.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = cell.rect.adjusted(margin, 0, -margin, 0);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(cell.direction);
    textOption.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    QTextLayout layout(cell.text, cell.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(textRect.width());
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    const QRect layoutRect = QStyle::alignedRect(Qt::LayoutDirectionAuto, cell.displayAlignment,
                                                 layout.boundingRect().size().toSize(), textRect);
    layout.draw(painter, QPointF(textRect.x(), layoutRect.top()));
    painter->restore();
}
