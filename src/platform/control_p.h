// The Qt side of TControl. Only the platform's own sources and the tests'
// Qt helpers include this header.
#pragma once

#include "platform/control.h"
#include "store/liststore.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>
#include <QTableView>
#include <QWidget>

#include <cstdint>

class QMenuBar;
class ListModel;

class TControl::Impl {
public:
    TControl *owner = nullptr;
    QPointer<QWidget> widget;    // the control's own widget
    QPointer<QWidget> client;    // where children go: the main window's client area, else widget
    QMenuBar *menuBar = nullptr; // the main window's bar, once NEWMENU made it

    // What the handheld's controls keep of their own.
    TColor ctlColor = clWhite;
    bool ctl3d = true;
    TTextAlign textAlign = TTextAlign::taLeft;
    bool wordWrap = false;
    bool hasBorder = false;
    TControlAlign align = TControlAlign::caNone;
    std::string fontName = "tahoma";
    int fontHeight = 13;         // cell height in pixels
    unsigned fontStyle = 0;
    TColor fontColor = clWindowText;
    HCURSOR cursor = IDC_ARROW;
    std::string caption;         // text of controls that keep it here (the main window)

    TOnEvent onClick;
    TOnMouse onMouseDblClk;
    TOnEvent onShow;

    // List views.
    std::unique_ptr<ListStore> store;
    ListModel *model = nullptr;
    TListViewStyle lvStyle = TListViewStyle::lvsDetail;
    unsigned lvOptions = 0;
    QPointer<QWidget> findStrip; // the list's find strip, once opened (findstrip.cpp)

    void applyFont();
    void applyColors();
    void applyTextAlign();
};

// Shows a ListStore to a QTableView. The store changes at once; the model
// tells the view once, by a sync posted to the loop, so that it runs after
// the handler that made the change has returned. Until then the view keeps
// the row and column counts it last saw, and a cell it paints is read from
// the store as it is now: empty where the store no longer has it.
class ListModel : public QAbstractTableModel {
public:
    ListModel(ListStore &store, QTableView *view);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void scheduleSync();
    void sync();                 // brings the view up to the store now
    // The rows shown have changed order or number (a sort, a filter), the
    // rows themselves not: the view shows them now, the selected record
    // selected and in view.
    void reshow();
    // The store's selected row, in the view where it is shown; brought into
    // view too when asked.
    void showSelection(bool bringIntoView = false);
    bool isSyncing() const { return m_isSyncing; }
    // How long the action that filled the list took; -1: not known.
    void setFillMilliseconds(std::int64_t ms);
    std::int64_t fillMilliseconds() const { return m_fillMs; }

    static constexpr int kPaintedBytes = 4096; // a cell paints no more than this many bytes

private:
    ListStore &m_store;
    QTableView *m_view;
    int m_shownRows = 0;
    int m_shownColumns = 0;
    bool m_isSyncScheduled = false;
    bool m_isSyncing = false;
    std::int64_t m_fillMs = -1;
    void describe(); // the view's accessible description: its rows and their time
    QTimer *m_spareTimer;        // hands back the blocks kept for the next fill once the list has rested
};

QWidget *qtWidget(const TControl *control);
QColor qtColor(TColor color);
Qt::Alignment qtAlign(TTextAlign align); // horizontal part only
