// The list view's widget, shared by its making and keys (listview.cpp) and
// its menu with the actions it offers (listview_menu.cpp); its row header.
#pragma once

#include "platform/control_p.h"
#include "platform/listview_typeahead_p.h"
#include "store/shownrows.h"

#include <QPoint>
#include <QTableView>
#include <QTimer>

class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;
class QResizeEvent;
class TOpenSaveDialog;

class ListViewWidget : public QTableView {
public:
    ListViewWidget(TControl *control, QWidget *parent);

    // A tap on a header: ascending, then descending, then the order the
    // rows came in.
    void tapHeader(int column);
    // Sorts the rows shown by a column, as long work: Esc stops it and
    // leaves the order as it was. The selected record stays selected and in
    // view.
    void sortBy(int column, SortDirection direction);
    void showSortIndicator(int column, SortDirection direction);

    // The list's menu, opened over `column` (-1: none): first the line of
    // its rows and their time, greyed; then its items, greyed where they
    // have nothing to take.
    void showRowMenu(const QPoint &where, int column);
    // The selected row's cell of that column, its whole text as the list
    // shows it.
    void copyCell(int column);
    void copyRow();
    // The header and every row as one UTF-8 text, made aside as long work
    // (Esc stops it, with the clipboard as it was).
    void copyAll();
    // The header and every row, written to the chosen file as they are
    // made, as a script is saved: a failure or a stop leaves the old file.
    void saveCsv();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab leaves the list, as in every other control, instead of moving
    // between its cells.
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;

public:
    // A typed key selects the next row that starts with the text typed so
    // far, as in any Qt view, but found in the store: Qt's own search asks
    // the model for every row's text on the window's thread.
    void keyboardSearch(const QString &search) override;

private:
    TControl *m_control;
    TypeAhead m_typeAhead;                  // the text typed into the list so far
    QTimer m_hold;                          // a press held without moving opens the menu
    QPoint m_holdAt;                        // where the press began, in the viewport
    TOpenSaveDialog *m_csvDialog = nullptr; // "Save as CSV…": made at its first use, freed with the list
};

// The row header stays hidden; it still gives each row its place. Fixed
// row heights: nothing measures rows or cells.
void setUpRowHeader(QTableView *view);
// Qt's row header keeps its room for rows that have gone: after a list has
// shrunk far enough the view gets a new one (listview.cpp).
void renewRowHeaderAfterShrinking(QTableView *view, int rowsBefore, int rowsNow);
