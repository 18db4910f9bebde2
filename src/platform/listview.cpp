// The list view: its widget, its report-mode operations on the rows it keeps, and the model that shows them.
#include "platform/controlkind_p.h"

#include "platform/constants.h"
#include "platform/filedialog.h"
#include "platform/listview_p.h"
#include "platform/findstrip_p.h"
#include "files/files.h"
#include "store/liststore.h"
#include "platform/listview_typeahead_p.h"
#include "store/rowsort.h"
#include "platform/longwork.h"
#include "platform/longwork_p.h"
#include "platform/msgbox.h"
#include "platform/qtext_p.h"
#include "store/rowtext.h"
#include "platform/runloop.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What a sort stopped by Esc throws: the dispatch tells of the stop.
class SortStopped : public std::runtime_error, public StoppedByUser {
public:
    SortStopped() : std::runtime_error(kStatementStopped) {}
};

constexpr int kHoldMs = 700; // a stylus held this long on a list opens its menu

// The clipboard's text: one buffer of UTF-8 bytes, shared by both of its
// names, that the window system hands out as it is to every program that
// pastes; only a paste into this program makes a QString of it.
void toClipboard(QByteArray text)
{
    auto *data = new QMimeData;
    data->setData(QStringLiteral("text/plain;charset=utf-8"), text);
    data->setData(QStringLiteral("text/plain"), std::move(text));
    QGuiApplication::clipboard()->setMimeData(data);
}

class ListViewWidget : public QTableView {
public:
    ListViewWidget(TControl *control, QWidget *parent) : QTableView(parent), m_control(control)
    {
        m_hold.setSingleShot(true);
        m_hold.setInterval(kHoldMs);
        QObject::connect(&m_hold, &QTimer::timeout, this,
                         [this] { showRowMenu(viewport()->mapToGlobal(m_holdAt), columnAt(m_holdAt.x())); });
    }

    // A tap on a header: ascending, then descending, then the order the
    // rows came in.
    void tapHeader(int column)
    {
        const ShownRows &shown = m_control->store().shown();
        SortDirection next = SortDirection::Ascending;
        if (shown.sortColumn() == column)
            next = shown.direction() == SortDirection::Ascending ? SortDirection::Descending : SortDirection::None;
        sortBy(column, next);
    }

    // Sorts the rows shown by a column, as long work: Esc stops it and
    // leaves the order as it was. The selected record stays selected and in
    // view.
    void sortBy(int column, SortDirection direction)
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

    void showSortIndicator(int column, SortDirection direction)
    {
        horizontalHeader()->setSortIndicator(direction == SortDirection::None ? -1 : column,
                                             direction == SortDirection::Descending ? Qt::DescendingOrder
                                                                                    : Qt::AscendingOrder);
    }

    // The list's menu, opened over `column` (-1: none): first the line of
    // its rows and their time, greyed; then its items, greyed where they
    // have nothing to take.
    void showRowMenu(const QPoint &where, int column)
    {
        const ListStore &rows = m_control->store();
        QMenu menu(this);
        menu.addAction(qs(listSummaryText(*m_control)))->setEnabled(false);
        menu.addSeparator();
        QAction *copyCell = menu.addAction(QStringLiteral("Copy Cell"));
        QAction *copyRow = menu.addAction(QStringLiteral("Copy Row"));
        QAction *copyAll = menu.addAction(QStringLiteral("Copy All"));
        QAction *saveCsv = menu.addAction(QStringLiteral("Save as CSV\u2026"));
        // Sort by: a column (ascending, or the next order for the column
        // sorted by now), or an order for the column sorted by.
        QMenu *sortMenu = menu.addMenu(QStringLiteral("Sort by"));
        sortMenu->setObjectName(QStringLiteral("SORTMENU"));
        const ShownRows &shown = rows.shown();
        std::vector<QAction *> byColumn;
        for (int c = 0; c < rows.columnCount(); ++c) {
            QAction *action = sortMenu->addAction(qs(rows.column(c).text));
            action->setCheckable(true);
            action->setChecked(c == shown.sortColumn());
            byColumn.push_back(action);
        }
        sortMenu->addSeparator();
        const int sortColumn = shown.sortColumn() >= 0 ? shown.sortColumn() : 0;
        const std::pair<const char *, SortDirection> orders[] = {
            {"Ascending", SortDirection::Ascending},
            {"Descending", SortDirection::Descending},
            {"Unsorted", SortDirection::None},
        };
        std::vector<QAction *> byOrder;
        for (const auto &[text, direction] : orders) {
            QAction *action = sortMenu->addAction(QString::fromLatin1(text));
            action->setCheckable(true);
            action->setChecked(shown.direction() == direction);
            byOrder.push_back(action);
        }
        QAction *find = menu.addAction(QStringLiteral("Find\u2026"));
        menu.setObjectName(QStringLiteral("ROWMENU"));
        const bool hasRows = rows.rowCount() > 0;
        copyCell->setEnabled(hasRows && rows.placeOf(rows.selectedRow()) >= 0 && column >= 0 &&
                             column < rows.columnCount());
        copyRow->setEnabled(hasRows && rows.placeOf(rows.selectedRow()) >= 0);
        copyAll->setEnabled(hasRows);
        saveCsv->setEnabled(hasRows);
        sortMenu->setEnabled(hasRows);
        find->setEnabled(hasRows);
        // The item chosen, however it was: a tap, a key, or an action triggered.
        QAction *chosen = nullptr;
        QObject::connect(&menu, &QMenu::triggered, &menu, [&chosen](QAction *action) { chosen = action; });
        menu.exec(where);
        if (chosen == copyCell)
            dispatchEvent([this, column] { this->copyCell(column); });
        else if (chosen == copyRow)
            dispatchEvent([this] { this->copyRow(); });
        else if (chosen == copyAll)
            dispatchEvent([this] { this->copyAll(); });
        else if (chosen == saveCsv)
            dispatchEvent([this] { this->saveCsv(); });
        else if (chosen == find)
            openFindStrip(m_control);
        for (std::size_t c = 0; c < byColumn.size(); ++c)
            if (chosen == byColumn[c]) {
                const int column = static_cast<int>(c);
                dispatchEvent([this, column] {
                    if (column == m_control->store().shown().sortColumn())
                        tapHeader(column);
                    else
                        sortBy(column, SortDirection::Ascending);
                });
            }
        for (std::size_t o = 0; o < byOrder.size(); ++o)
            if (chosen == byOrder[o]) {
                const SortDirection direction = orders[o].second;
                dispatchEvent([this, sortColumn, direction] { sortBy(sortColumn, direction); });
            }
    }

    // The selected row's cell of that column, its whole text as the list
    // shows it.
    void copyCell(int column)
    {
        const ListStore &rows = m_control->store();
        const int row = rows.selectedRow();
        if (row < 0 || row >= rows.rowCount() || rows.placeOf(row) < 0 || column < 0 || column >= rows.columnCount())
            return;
        const CellText text = rows.cell(row, column);
        toClipboard(QByteArray(text.view().data(), static_cast<qsizetype>(text.size())));
    }

    void copyRow()
    {
        const ListStore &rows = m_control->store();
        const int row = rows.selectedRow();
        if (row < 0 || row >= rows.rowCount() || rows.placeOf(row) < 0)
            return;
        std::vector<CellText> texts(static_cast<std::size_t>(rows.columnCount()));
        std::vector<std::string_view> cells(texts.size());
        for (int c = 0; c < rows.columnCount(); ++c) {
            texts[static_cast<std::size_t>(c)] = rows.cell(row, c);
            cells[static_cast<std::size_t>(c)] = texts[static_cast<std::size_t>(c)].view();
        }
        std::string text;
        appendRecord(text, cells, RowTextFormat::Tabbed);
        toClipboard(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    }

    // The header and every row as one UTF-8 text, made aside as long work
    // (Esc stops it, with the clipboard as it was). Room is taken once for
    // the text as it is when no cell needs quotes: the cells' bytes, a tab
    // or a line end after each.
    void copyAll()
    {
        const ListStore &rows = m_control->store();
        if (rows.rowCount() == 0)
            return;
        const LongWork work;
        QByteArray text;
        runAside([&] {
            const auto columns = static_cast<std::size_t>(rows.columnCount());
            // A number's text is counted at its longest: the pages of the room
            // left unwritten are never touched, and go back at the squeeze.
            std::size_t room = rows.textBytesAtMost() + static_cast<std::size_t>(rows.rowCount()) * columns + columns;
            for (int c = 0; c < rows.columnCount(); ++c)
                room += rows.column(c).text.size();
            text.reserve(static_cast<qsizetype>(room));
            // Pieces small enough to stay in the processor's cache on their
            // way into the text.
            writeRows(
                rows, RowTextFormat::Tabbed,
                [&](std::string_view piece) {
                    text.append(piece.data(), static_cast<qsizetype>(piece.size()));
                    if (pollLongWorkNow(-1, false))
                        throw FileStopped(kStatementStopped);
                    return true;
                },
                std::size_t(64) << 10);
            if (text.capacity() - text.size() > text.size() / 16)
                text.squeeze();
        });
        toClipboard(std::move(text));
    }

    // The header and every row, written to the chosen file as they are
    // made, as a script is saved: a failure or a stop leaves the old file.
    void saveCsv()
    {
        const ListStore &rows = m_control->store();
        if (rows.rowCount() == 0)
            return;
        if (!m_csvDialog) {
            m_csvDialog = NEWOPENSAVEDIALOG("Save as CSV", "", OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY);
            m_csvDialog->Filter = "CSV file|*.csv|All Files|*.*";
            m_csvDialog->OpenDialog = false;
            m_control->ADD2AUTOFREE(m_csvDialog);
        }
        if (!m_csvDialog->EXECUTE())
            return;
        const std::string path = m_csvDialog->Filename;
        // An earlier save into this folder that was cut off left a file's
        // old content beside it: the user learns where, before this save.
        if (const auto kept = keptOldContents(path); !kept.empty())
            MSGBOX(keptOldContentsText(kept), MB_OK | MB_ICONWARNING);
        const LongWork work;
        runAside([&] {
            replaceFileContent(path, [&](const std::function<bool(std::string_view)> &write) {
                writeRows(rows, RowTextFormat::Csv, write);
            });
        });
    }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        m_hold.stop();
        showRowMenu(event->globalPos(), columnAt(viewport()->mapFromGlobal(event->globalPos()).x()));
        event->accept();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        QTableView::mousePressEvent(event);
        if (event->button() == Qt::LeftButton) {
            m_holdAt = event->position().toPoint();
            m_hold.start();
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if ((event->position().toPoint() - m_holdAt).manhattanLength() > QApplication::startDragDistance())
            m_hold.stop();
        QTableView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_hold.stop();
        QTableView::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton)
            dispatchClick(m_control, m_control->impl()->onClick);
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        QTableView::mouseDoubleClickEvent(event);
        if (event->button() == Qt::LeftButton)
            dispatchMouse(m_control, m_control->impl()->onMouseDblClk, event);
    }
    void keyPressEvent(QKeyEvent *event) override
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
    // Tab leaves the list, as in every other control, instead of moving
    // between its cells.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
    void resizeEvent(QResizeEvent *event) override
    {
        QTableView::resizeEvent(event);
        placeFindStrip(m_control);
    }

public:
    // A typed key selects the next row that starts with the text typed so
    // far, as in any Qt view, but found in the store: Qt's own search asks
    // the model for every row's text on the window's thread.
    void keyboardSearch(const QString &search) override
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

private:
    TControl *m_control;
    TypeAhead m_typeAhead;                  // the text typed into the list so far
    QTimer m_hold;                          // a press held without moving opens the menu
    QPoint m_holdAt;                        // where the press began, in the viewport
    TOpenSaveDialog *m_csvDialog = nullptr; // "Save as CSV…": made at its first use, freed with the list
};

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
constexpr int kRowHeaderKeeps = 65536;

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

} // namespace

QWidget *makeListViewWidget(TControl *control, QWidget *area)
{
    auto *w = new ListViewWidget(control, area);
    TControl::Impl *impl = control->impl();
    impl->store = std::make_unique<ListStore>();
    impl->model = new ListModel(*impl->store, w);
    w->setModel(impl->model);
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

// ---- report-mode operations ----

void TControl::fillRows(std::span<const std::string> headers, int columnWidth,
                        const std::function<void(RowSink &)> &read)
{
    // A new fill shows its rows as they come: no filter reads the old ones.
    closeFindStrip(this);
    ListStore fresh;
    for (const std::string &header : headers)
        fresh.addColumn(header, TTextAlign::taLeft, columnWidth);
    ListStore &shown = store();
    // Pages the list already holds spare are filled again before new ones.
    fresh.takeSpares(shown);
    for (;;) {
        try {
            read(fresh);
            break;
        } catch (const ListStoreFull &) {
            // The rows the list held may be what leaves no room: they go, and
            // the reading goes on from the record the store refused.
            if (shown.rowCount() > 0) {
                shown.clearRows();
                continue;
            }
            // The budget is shared by every list: rows kept here would leave
            // the next action no room at all.
            fresh.clearRows();
            shown.swapContents(fresh);
            m_impl->model->setFillMilliseconds(-1);
            throw;
        } catch (const StoppedByUser &) {
            throw;
        } catch (...) {
            shown.swapContents(fresh);
            m_impl->model->setFillMilliseconds(-1);
            throw;
        }
    }
    shown.swapContents(fresh);
    // The rows shown before leave their blocks for the next fill.
    fresh.clearRows();
    shown.takeSpares(fresh);
    markFilled();
}

void TControl::markFilled()
{
    requireKind(TControlKind::ListView, "list view");
    m_impl->model->setFillMilliseconds(actionMilliseconds());
}

std::string rowsAndTimeText(std::int64_t rows, std::int64_t ms)
{
    const auto withThousands = [](std::int64_t n) {
        const std::string digits = std::to_string(n);
        std::string out;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0)
                out.push_back(',');
            out.push_back(digits[i]);
        }
        return out;
    };
    std::string text = withThousands(rows) + (rows == 1 ? " row" : " rows");
    if (ms == 0)
        text += " \u00B7 < 1 ms";
    else if (ms > 0)
        text += " \u00B7 " + withThousands(ms) + " ms";
    return text;
}

std::string listSummaryText(const TControl &list)
{
    return rowsAndTimeText(list.store().rowCount(), list.impl()->model->fillMilliseconds());
}

ListStore &TControl::store()
{
    requireKind(TControlKind::ListView, "list view");
    return *m_impl->store;
}
const ListStore &TControl::store() const
{
    requireKind(TControlKind::ListView, "list view");
    return *m_impl->store;
}

namespace {

// A list's row by its place among the rows shown. A place out of range
// stays as it is while every row is shown in the order it came, for the
// store to refuse; else it is no row.
int storeRowAt(const ListStore &s, int place)
{
    if (s.shown().isPlain())
        return place;
    return place >= 0 && place < s.shownCount() ? s.shownRow(place) : -1;
}

} // namespace

int TControl::LVCOLCOUNT() const { return store().columnCount(); }
void TControl::LVCOLADD(std::string_view text, TTextAlign align, int width)
{
    closeFindStrip(this);
    store().addColumn(text, align, width);
}
void TControl::LVCOLDELETE(int index)
{
    closeFindStrip(this);
    store().deleteColumn(index);
}
std::string TControl::GETLVCOLTEXT(int index) const
{
    if (index < 0 || index >= store().columnCount())
        return {};
    return store().column(index).text;
}
TTextAlign TControl::LVCOLALIGN(int index) const { return store().column(index).align; }
int TControl::LVCOLWIDTH(int index) const { return store().column(index).width; }
int TControl::LVCOUNT() const { return store().shownCount(); }
int TControl::LVITEMADD(std::string_view text)
{
    closeFindStrip(this);
    return store().addRow(text);
}
void TControl::LVSETITEMTEXT(int row, int column, std::string_view text)
{
    closeFindStrip(this);
    store().setCell(storeRowAt(store(), row), column, text);
}
std::string TControl::LVGETITEMTEXT(int row, int column) const
{
    return store().cell(storeRowAt(store(), row), column).str();
}

unsigned TControl::LVGETITEMSTATE(int row, unsigned mask) const
{
    unsigned state = 0;
    const ListStore &s = store();
    if (row >= 0 && row < s.shownCount() && s.shownRow(row) == s.selectedRow())
        state |= LVIS_SELECTED | LVIS_FOCUSED;
    return state & mask;
}

void TControl::LVSETITEMSTATE(int row, unsigned state, unsigned mask)
{
    if (!(mask & LVIS_SELECTED))
        return;
    ListStore &s = store();
    row = storeRowAt(s, row);
    if (state & LVIS_SELECTED)
        s.setSelectedRow(row);
    else if (s.selectedRow() == row)
        s.setSelectedRow(-1);
    m_impl->model->showSelection();
}

TListViewStyle TControl::LVSTYLE() const { return m_impl->lvStyle; }
unsigned TControl::LVOPTIONS() const { return m_impl->lvOptions; }

// ---- the list model ----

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
