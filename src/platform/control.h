// TControl: every window of the program — the main window, panels, buttons,
// labels, edit boxes, list views and image views — is one TControl of a given
// kind, as on the handheld's component pack. Text is UTF-8 throughout.
//
// No Qt type appears here: the widgets live behind a private implementation,
// so the form and the data layer compile without Qt headers.
#pragma once

#include "platform/constants.h"
#include "platform/tobj.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TControl;
class TImageList;
class ListStore;
class RowSink;

enum class TControlKind { Form, Panel, Button, Label, EditBox, ListView, ImageShow };

struct TMouseEventData {
    int button = 0; // 1 left, 2 right, 3 middle
    int x = 0;      // position in the control's client area
    int y = 0;
};

using TOnEvent = std::function<void(TOBJ *sender)>;
using TOnMouse = std::function<void(TControl *sender, const TMouseEventData &mouse)>;

// A system cursor handle as CURSORLOAD gives it: the cursor's id.
using HCURSOR = int;
HCURSOR CURSORLOAD(int cursorId);

class TControl : public TOBJ {
public:
    class Impl;

    ~TControl() override;
    void DESTROY() override;

    TControlKind kind() const { return m_kind; }
    TControl *parent() const { return m_parent; }
    // Children in stacking order: the one on top first.
    std::vector<TControl *> children() const;
    // Place among the siblings: 0 is the top.
    int STACKINDEX() const;

    // Field name for tools: the Qt objectName, and the accessible name of
    // panels, list views and edit boxes.
    TControl *SETNAME(std::string_view name);
    std::string NAME() const;

    // Geometry in pixels, in the parent's client area.
    TControl *SETPOSITION(int left, int top);
    TControl *SETSIZE(int width, int height); // 0 keeps the current value
    TControl *SETALIGN(TControlAlign align);
    int LEFT() const;
    int TOP() const;
    int WIDTH() const;
    int HEIGHT() const;
    TControlAlign ALIGN() const;

    // Appearance.
    TControl *SETCTLCOLOR(TColor color);
    TColor CTLCOLOR() const;
    TControl *SETCTL3D(bool on);
    bool CTL3D() const;
    TControl *SETTEXTALIGN(TTextAlign align);
    TTextAlign TEXTALIGN() const;
    TControl *MAKEWORDWRAP();
    bool WORDWRAP() const;
    TControl *SETHASBORDER(bool on);
    bool HASBORDER() const;
    TControl *SETFONTNAME(std::string_view name);
    TControl *SETFONTHEIGHT(int pixels);
    TControl *SETFONTSTYLE(unsigned style);
    TControl *SETFONTCOLOR(TColor color);
    std::string FONTNAME() const;
    int FONTHEIGHT() const;
    unsigned FONTSTYLE() const;
    TColor FONTCOLOR() const;
    TControl *SETCURSOR(HCURSOR cursor);
    HCURSOR CURSOR() const;

    // Text: a caption, a label's text, an edit box's text. An edit box speaks
    // CR LF between lines; setting it also takes a lone LF as a line break.
    TControl *SETCAPTION(std::string_view text);
    std::string GETCAPTION() const;

    // Events.
    TControl *SETONCLICK(TOnEvent handler);
    TControl *SETONMOUSEDBLCLK(TOnMouse handler);
    TControl *SETONSHOW(TOnEvent handler); // main window: every pass from hidden to shown

    // Stacking among siblings. Neither changes visibility, activation or focus
    // beyond showing the control.
    void BRINGTOFRONT();
    void SENDTOBACK();

    // The main window only.
    void SETVISIBLE(bool visible);
    bool VISIBLE() const;
    void CLOSE(); // posts a close request and returns at once
    // Creates the native window (and, for the main window, its children) if
    // it does not exist yet.
    std::uintptr_t GETWINDOWHANDLE();

    // List view (report mode).
    void CLEAR(); // all rows; the columns stay
    int LVCOLCOUNT() const;
    void LVCOLADD(std::string_view text, TTextAlign align, int width);
    void LVCOLDELETE(int index);
    std::string GETLVCOLTEXT(int index) const;
    TTextAlign LVCOLALIGN(int index) const;
    int LVCOLWIDTH(int index) const;
    int LVCOUNT() const;
    int LVITEMADD(std::string_view text); // gives the new row's index
    void LVSETITEMTEXT(int row, int column, std::string_view text);
    std::string LVGETITEMTEXT(int row, int column) const;
    unsigned LVGETITEMSTATE(int row, unsigned mask) const;
    void LVSETITEMSTATE(int row, unsigned state, unsigned mask);
    TListViewStyle LVSTYLE() const;
    unsigned LVOPTIONS() const;
    // Fills a list view with a result: one left-aligned column per header,
    // columnWidth wide, then the records that read writes into the sink it
    // is given, one row each. They go into rows of their own, which take the
    // list's place once they are whole: meanwhile the list shows what it held,
    // and a stop by the user leaves it so. Another failure while reading
    // ends the fill with the rows read so far in the list. Should memory run
    // short, the rows the list held go first and the reading goes on.
    void fillRows(std::span<const std::string> headers, int columnWidth, const std::function<void(RowSink &)> &read);
    // The rows now in the list are what the running action filled it with:
    // the list keeps how long the action has taken, for the line of its
    // menu that tells its rows and their time. fillRows does this itself;
    // CLEAR forgets the time.
    void markFilled();
    // The rows of a list view, for the platform itself, tests and the bench.
    ListStore &store();
    const ListStore &store() const;

    Impl *impl() const { return m_impl.get(); }

protected:
    TControl(TControlKind kind, TControl *parent);

private:
    friend class ControlFactory;
    void requireKind(TControlKind kind, const char *operation) const;

    TControlKind m_kind;
    TControl *m_parent;                   // owner; nullptr for the main window
    std::vector<TControl *> m_children;   // owned, in creation order
    std::unique_ptr<Impl> m_impl;         // the Qt side
};

// Creation, as the handheld's component pack names it. Each new child lies
// beneath its elder siblings and takes over its parent's font and colours.
TControl *NEWFORM(TControl *parent, std::string_view caption);
TControl *NEWPANEL(TControl *parent, TEdgeStyle edge);
TControl *NEWBUTTON(TControl *parent, std::string_view caption);
TControl *NEWLABEL(TControl *parent, std::string_view caption);
TControl *NEWEDITBOX(TControl *parent, unsigned options);
TControl *NEWLISTVIEW(TControl *parent, TListViewStyle style, unsigned options, TImageList *largeImages,
                      TImageList *smallImages, TImageList *stateImages);
TControl *NEWIMAGESHOW(TControl *parent, TImageList *images, int imageIndex);

// The application's main window: message boxes take their title from its
// caption, and closing it ends the run loop.
void SETAPPLET(TControl *form);
TControl *APPLET();

// An image list: a container of images of one size; this program puts none in.
class TImageList : public TOBJ {
public:
    explicit TImageList(TControl *owner) : m_owner(owner) {}
    TControl *owner() const { return m_owner; }
    int COUNT() const { return 0; }
    int COLORDEPTH() const { return m_colorDepth; }
    void SETCOLORDEPTH(int bits) { m_colorDepth = bits; }

private:
    TControl *m_owner;
    int m_colorDepth = 0; // 0: the system's default depth
};

// Makes an image list for owner and enters it in the owner's auto-free list.
TImageList *NEWIMAGELIST(TControl *owner);
