// The list's menu: the line of its rows and their time, Copy Cell, Copy Row,
// Copy All, Save as CSV, Sort by and Find, and the actions behind them.
#include "platform/filedialog.h"
#include "platform/findstrip_p.h"
#include "files/files.h"
#include "platform/listview_p.h"
#include "platform/listview_widget_p.h"
#include "store/liststore.h"
#include "platform/longwork.h"
#include "platform/longwork_p.h"
#include "platform/msgbox.h"
#include "platform/qtext_p.h"
#include "store/rowtext.h"
#include "platform/runloop.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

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

} // namespace

void ListViewWidget::showRowMenu(const QPoint &where, int column)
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

void ListViewWidget::copyCell(int column)
{
    const ListStore &rows = m_control->store();
    const int row = rows.selectedRow();
    if (row < 0 || row >= rows.rowCount() || rows.placeOf(row) < 0 || column < 0 || column >= rows.columnCount())
        return;
    const CellText text = rows.cell(row, column);
    toClipboard(QByteArray(text.view().data(), static_cast<qsizetype>(text.size())));
}

void ListViewWidget::copyRow()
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

// Room is taken once for the text as it is when no cell needs quotes: the
// cells' bytes, a tab or a line end after each.
void ListViewWidget::copyAll()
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

void ListViewWidget::saveCsv()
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
