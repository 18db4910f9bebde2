// The list view's widget: its making, its keys and stylus, its sort by a
// header, and its row header.
#include "platform/controlkind_p.h"

#include "platform/celldelegate_p.h"
#include "platform/findstrip_p.h"
#include "platform/listview_widget_p.h"
#include "store/liststore.h"
#include "store/rowsort.h"
#include "platform/longwork.h"
#include "platform/longwork_p.h"
#include "platform/runloop.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <span>
#include <vector>

namespace {

// What a sort stopped by Esc throws: the dispatch tells of the stop.
class SortStopped : public std::runtime_error, public StoppedByUser {
public:
    SortStopped() : std::runtime_error(kStatementStopped) {}
};

constexpr int kHoldMs = 700; // a stylus held this long on a list opens its menu

} // namespace

ListViewWidget::ListViewWidget(TControl *control, QWidget *parent) : QTableView(parent), m_control(control)
{
    m_hold.setSingleShot(true);
    m_hold.setInterval(kHoldMs);
    QObject::connect(&m_hold, &QTimer::timeout, this,
                     [this] { showRowMenu(viewport()->mapToGlobal(m_holdAt), columnAt(m_holdAt.x())); });
}

void ListViewWidget::tapHeader(int column)
{
    const ShownRows &shown = m_control->store().shown();
    SortDirection next = SortDirection::Ascending;
    if (shown.sortColumn() == column)
        next = shown.direction() == SortDirection::Ascending ? SortDirection::Descending : SortDirection::None;
    sortBy(column, next);
}

void ListViewWidget::sortBy(int column, SortDirection direction)
{
    ListStore &rows = m_control->store();
    if (column < 0 || column >= rows.columnCount())
        return;
    // The filter reads the order it walks: it starts again after.
    stopFindStripFilter(m_control);
    std::optional<std::vector<std::uint32_t>> order;
    if (direction != SortDirection::None) {
        showSortIndicator(column, direction);
        // Taken here: aside, the store is only read, as the window paints it.
        const ListStore &store = rows;
        const std::span<const std::uint32_t> from = store.shown().order();
        const LongWork work;
        runAside([&] {
            order = sortRows(store, column, direction, from, [] { return pollLongWorkNow(-1, false); });
        });
        if (!order) {
            showSortIndicator(rows.shown().sortColumn(), rows.shown().direction());
            refilterFindStrip(m_control);
            throw SortStopped();
        }
    }
    rows.shown().setOrder(order ? std::move(*order) : std::vector<std::uint32_t>(), column, direction);
    showSortIndicator(rows.shown().sortColumn(), rows.shown().direction());
    m_control->impl()->model->reshow();
    refilterFindStrip(m_control);
}

void ListViewWidget::showSortIndicator(int column, SortDirection direction)
{
    horizontalHeader()->setSortIndicator(direction == SortDirection::None ? -1 : column,
                                         direction == SortDirection::Descending ? Qt::DescendingOrder
                                                                                : Qt::AscendingOrder);
}

void ListViewWidget::contextMenuEvent(QContextMenuEvent *event)
{
    m_hold.stop();
    showRowMenu(event->globalPos(), columnAt(viewport()->mapFromGlobal(event->globalPos()).x()));
    event->accept();
}

void ListViewWidget::mousePressEvent(QMouseEvent *event)
{
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_holdAt = event->position().toPoint();
        m_hold.start();
    }
}

void ListViewWidget::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->position().toPoint() - m_holdAt).manhattanLength() > QApplication::startDragDistance())
        m_hold.stop();
    QTableView::mouseMoveEvent(event);
}

void ListViewWidget::mouseReleaseEvent(QMouseEvent *event)
{
    m_hold.stop();
    QTableView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        dispatchClick(m_control, m_control->impl()->onClick);
}

void ListViewWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        dispatchMouse(m_control, m_control->impl()->onMouseDblClk, event);
}

void ListViewWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        dispatchEvent([this] { copyRow(); });
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        openFindStrip(m_control);
        return;
    }
    if (isFindStripOpen(m_control)) {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            closeFindStrip(m_control);
            return;
        }
        if (event->key() == Qt::Key_F3) {
            selectNextShown(m_control, (event->modifiers() & Qt::ShiftModifier) != 0);
            return;
        }
    }
    // The Menu key and Shift+F10 open the menu at the selected row.
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier))) {
        // Over the current cell's column: the first, unless the arrow
        // keys moved it.
        const int row = m_control->store().placeOf(m_control->store().selectedRow());
        const int column = std::max(currentIndex().column(), 0);
        const QRect at = row >= 0 ? visualRect(model()->index(row, column)) : QRect();
        showRowMenu(viewport()->mapToGlobal(at.isValid() ? at.center() : QPoint(0, 0)),
                    model()->columnCount() > 0 ? column : -1);
        return;
    }
    // Enter acts as the double tap of a list that has one.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_control->impl()->onMouseDblClk) {
        TMouseEventData data;
        data.button = 1;
        dispatchEvent([&] { m_control->impl()->onMouseDblClk(m_control, data); });
        return;
    }
    QTableView::keyPressEvent(event);
}

bool ListViewWidget::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void ListViewWidget::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    placeFindStrip(m_control);
}

void ListViewWidget::keyboardSearch(const QString &search)
{
    dispatchEvent([&] {
        const QModelIndex current = currentIndex();
        const int column = current.isValid() ? current.column() : 0;
        const int rows = model()->columnCount() > 0 ? model()->rowCount() : 0;
        const int row = m_typeAhead.rowFor(
            m_control->store(), std::u16string_view(reinterpret_cast<const char16_t *>(search.utf16()),
                                                    static_cast<std::size_t>(search.size())),
            current.isValid() ? current.row() : -1, column, rows);
        if (row >= 0)
            setCurrentIndex(model()->index(row, column));
    });
}

// The row header stays hidden; it still gives each row its place. Fixed
// row heights: nothing measures rows or cells.
void setUpRowHeader(QTableView *view)
{
    QHeaderView *header = view->verticalHeader();
    header->hide();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultSectionSize(QFontMetrics(view->font()).height() + 4);
}

// Qt's row header keeps an item of 8 bytes for every row, and keeps the
// room for them when the rows go: after a list of ten million rows it would
// hold 80 MB for a list of three. A header that has seen this many rows is
// replaced by a new one once the rows have shrunk to a quarter of them.
namespace {
constexpr int kRowHeaderKeeps = 65536;
} // namespace

void renewRowHeaderAfterShrinking(QTableView *view, int rowsBefore, int rowsNow)
{
    if (rowsBefore < kRowHeaderKeeps || rowsNow > rowsBefore / 4)
        return;
    QPointer<QHeaderView> old = view->verticalHeader();
    view->setVerticalHeader(new QHeaderView(Qt::Vertical, view));
    delete old.data(); // QTableView deletes the header it made itself; this is for any other
    setUpRowHeader(view);
    view->doItemsLayout();
}

QWidget *makeListViewWidget(TControl *control, QWidget *area)
{
    auto *w = new ListViewWidget(control, area);
    TControl::Impl *impl = control->impl();
    impl->store = std::make_unique<ListStore>();
    impl->model = new ListModel(*impl->store, w);
    w->setModel(impl->model);
    w->setItemDelegate(new CellDelegate(w));
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w->setWordWrap(false);
    w->setTextElideMode(Qt::ElideNone);
    w->setFrameStyle(QFrame::Box | QFrame::Plain);
    w->setTabKeyNavigation(false);
    setUpRowHeader(w);
    w->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    w->horizontalHeader()->setStretchLastSection(false);
    w->horizontalHeader()->setHighlightSections(false);
    // A tap on a header sorts by its column; the header shows the order.
    w->horizontalHeader()->setSectionsClickable(true);
    w->horizontalHeader()->setSortIndicatorShown(true);
    w->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    QObject::connect(w->horizontalHeader(), &QHeaderView::sectionClicked, w,
                     [w](int column) { dispatchEvent([w, column] { w->tapHeader(column); }); });
    w->horizontalHeader()->setMinimumSectionSize(0);
    w->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    w->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    impl->store->setOnChange([model = impl->model] { model->scheduleSync(); });
    // A tap selects a row: the store keeps which one.
    QObject::connect(w->selectionModel(), &QItemSelectionModel::selectionChanged, w, [impl, w] {
        if (impl->model->isSyncing())
            return;
        const QModelIndexList rows = w->selectionModel()->selectedRows();
        const ListStore &store = *impl->store;
        const int place = rows.isEmpty() ? -1 : rows.first().row();
        impl->store->setSelectedRow(place >= 0 && place < store.shownCount() ? store.shownRow(place) : -1);
    });
    return w;
}

TControl *NEWLISTVIEW(TControl *parent, TListViewStyle style, unsigned options, TImageList *, TImageList *,
                      TImageList *)
{
    TControl *list = ControlFactory::make(TControlKind::ListView, parent);
    TControl::Impl *impl = list->impl();
    impl->lvStyle = style;
    impl->lvOptions = options;
    auto *w = static_cast<QTableView *>(qtWidget(list));
    w->setShowGrid((options & lvoGridLines) != 0);
    w->setSelectionBehavior((options & lvoRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    return ControlFactory::adopt(list);
}
