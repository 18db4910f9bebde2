// How a list's cell is painted: as the style paints a view's item, with the
// text laid out once.
#pragma once

#include <QStyledItemDelegate>

class QStyle;

// The style paints a cell of text by laying its whole text out three or
// four times: for the size of the item, for the lines, to elide each line
// that is too wide (which here clips) and to draw it. Where the style is
// Fusion (the desktop's own styles may paint items their own way) and the
// cell is one line of text without icon, check box or focus frame, the cell
// is painted as Fusion paints it, pixel for pixel, from one layout of its
// text. Any other cell is the style's.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// Whether paint lays the cell out itself (for tests).
bool isPaintedByOneLayout(const QStyleOptionViewItem &option, const QStyle *style);
