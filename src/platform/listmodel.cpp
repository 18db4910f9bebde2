// The model that shows a list's store to its view: the sync after a change,
// the reshow after a sort or a filter, and the selection.
#include "platform/control_p.h"

#include "platform/listview_p.h"
#include "platform/listview_widget_p.h"
#include "platform/longwork_p.h"
#include "platform/qtext_p.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalBlocker>

#include <cstdint>
#include <string_view>
#include <vector>

ListModel::ListModel(ListStore &store, QTableView *view)
    : QAbstractTableModel(view), m_store(store), m_view(view), m_spareTimer(new QTimer(this))
{
    // As an allocator keeps freed pages for a while: a List tapped again soon
    // writes into pages the process has, which costs the kernel nothing.
    m_spareTimer->setSingleShot(true);
    m_spareTimer->setInterval(30'000);
    // Inside a handler's long work it waits for the handler's end.
    QObject::connect(m_spareTimer, &QTimer::timeout, this,
                     [this] { postOwnWork(this, [this] { m_store.releaseSpares(); }); });
}

int ListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_shownRows; }
int ListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_shownColumns; }

QVariant ListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int row = index.row();
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        // Between a change and the sync the store may have fewer rows than
        // the view knows of; those cells paint empty.
        if (row >= m_store.shownCount() || column >= m_store.columnCount())
            return QString();
        const CellText cell = m_store.cell(m_store.shownRow(row), column);
        std::string_view text = cell.view();
        if (text.size() > static_cast<std::size_t>(kPaintedBytes)) {
            std::size_t cut = kPaintedBytes;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut; // never split a UTF-8 sequence
            text = text.substr(0, cut);
        }
        return qs(text);
    }
    if (role == Qt::TextAlignmentRole) {
        if (column >= m_store.columnCount())
            return {};
        return QVariant::fromValue(qtAlign(m_store.column(column).align) | Qt::AlignVCenter);
    }
    return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_store.columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return qs(m_store.column(section).text);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(qtAlign(m_store.column(section).align) | Qt::AlignVCenter);
    return {};
}

void ListModel::scheduleSync()
{
    if (m_isSyncScheduled)
        return;
    m_isSyncScheduled = true;
    // Not inside a handler that keeps the window answering: the view is told
    // once, after it.
    postOwnWork(this, [this] { sync(); });
}

void ListModel::sync()
{
    m_isSyncScheduled = false;
    m_isSyncing = true;
    beginResetModel();
    const int rowsBefore = m_shownRows;
    m_shownRows = m_store.shownCount();
    m_shownColumns = m_store.columnCount();
    m_store.markShown();
    if (m_store.spareBytes() != 0)
        m_spareTimer->start();
    endResetModel();
    renewRowHeaderAfterShrinking(m_view, rowsBefore, m_shownRows);
    for (int c = 0; c < m_shownColumns; ++c)
        m_view->setColumnWidth(c, m_store.column(c).width);
    // A fill shows its rows as they came in.
    const ShownRows &shown = m_store.shown();
    m_view->horizontalHeader()->setSortIndicator(
        shown.direction() == SortDirection::None ? -1 : shown.sortColumn(),
        shown.direction() == SortDirection::Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_isSyncing = false;
    describe();
    showSelection();
}

void ListModel::setFillMilliseconds(std::int64_t ms)
{
    m_fillMs = ms;
    describe();
}

void ListModel::describe()
{
    m_view->setAccessibleDescription(qs(rowsAndTimeText(m_store.rowCount(), m_fillMs)));
}

void ListModel::reshow()
{
    if (m_store.isDirty())
        return; // the coming sync shows it
    m_isSyncing = true;
    const int rowsBefore = m_shownRows;
    const int rowsNow = m_store.shownCount();
    if (rowsNow == rowsBefore) {
        // The same number of rows in another order: the columns keep their
        // widths and the view its scroll.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    } else {
        // The columns as the user left them, through the reset.
        QHeaderView *header = m_view->horizontalHeader();
        std::vector<int> widths(static_cast<std::size_t>(m_shownColumns));
        for (int c = 0; c < m_shownColumns; ++c)
            widths[static_cast<std::size_t>(c)] = header->sectionSize(c);
        const int across = m_view->horizontalScrollBar()->value();
        const int sortColumn = header->sortIndicatorSection();
        const Qt::SortOrder sortOrder = header->sortIndicatorOrder();
        beginResetModel();
        m_shownRows = rowsNow;
        endResetModel();
        renewRowHeaderAfterShrinking(m_view, rowsBefore, m_shownRows);
        for (int c = 0; c < m_shownColumns; ++c)
            m_view->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
        header->setSortIndicator(sortColumn, sortOrder);
        m_view->horizontalScrollBar()->setValue(across);
    }
    m_isSyncing = false;
    showSelection(true);
}

void ListModel::showSelection(bool bringIntoView)
{
    if (m_store.isDirty())
        return; // the coming sync shows it
    QItemSelectionModel *sel = m_view->selectionModel();
    const int row = m_store.placeOf(m_store.selectedRow());
    QSignalBlocker block(sel);
    if (row < 0 || row >= m_shownRows || m_shownColumns == 0) {
        sel->clear();
    } else {
        sel->setCurrentIndex(index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (bringIntoView)
            m_view->scrollTo(index(row, 0));
    }
    m_view->viewport()->update();
}
