// What each kind of control is (its widget, default size, colours, border, name for tools), and how one is made.
#pragma once

#include "platform/control_p.h"

#include <QPalette>

#include <optional>
#include <string>
#include <string_view>

class QMouseEvent;

// One row of the table of kinds (controlkind.cpp).
struct ControlKindTraits {
    QWidget *(*makeWidget)(TControl *control, QWidget *area);         // the kind's bare widget; area nullptr for the main window
    void (*setCaption)(TControl::Impl &impl, std::string_view text); // SETCAPTION
    std::string (*caption)(const TControl::Impl &impl);              // GETCAPTION
    int width = 0;                                                   // size at creation; 0: Qt's own
    int height = 0;
    QPalette::ColorRole backgroundRole = QPalette::Window;           // the role the control colour paints
    QPalette::ColorRole textRole = QPalette::WindowText;             // the role the font colour paints
    std::optional<TColor> ownColor = std::nullopt;                               // control colour at creation; none: the parent's
    bool hasBorder = false;                                          // framed at creation
    bool isNamedForTools = false;                                    // the field name is the accessible name as well
    bool isScreen = false;                                           // the main window: fixed size, a native window
    bool isTextControl = false;                                      // CLEAR empties its text, not a list's rows
    int clientMargin = 0;                                            // inset of a child aligned to fill its client area
};

const ControlKindTraits &kindTraits(TControlKind kind);

// Creation in two steps, so that a kind's own options are set on its widget
// before it takes over its parent's font: make() gives the control with its
// kind's widget at its default size, adopt() puts it beneath its elder
// siblings with its parent's font and colours (control.cpp).
class ControlFactory {
public:
    static TControl *make(TControlKind kind, TControl *parent);
    static TControl *adopt(TControl *control);
};

// Each kind's widget and text, in the kind's own file.
QWidget *makeFormWidget(TControl *control, QWidget *area);      // widgets.cpp
QWidget *makePanelWidget(TControl *control, QWidget *area);     // widgets.cpp
QWidget *makeButtonWidget(TControl *control, QWidget *area);    // widgets.cpp
QWidget *makeLabelWidget(TControl *control, QWidget *area);     // widgets.cpp
QWidget *makeImageShowWidget(TControl *control, QWidget *area); // widgets.cpp
QWidget *makeEditBoxWidget(TControl *control, QWidget *area);   // editbox.cpp
QWidget *makeListViewWidget(TControl *control, QWidget *area);  // listview.cpp

void setTitleText(TControl::Impl &impl, std::string_view text); // kept in the control, shown as the window title
std::string titleText(const TControl::Impl &impl);
void setButtonText(TControl::Impl &impl, std::string_view text);
std::string buttonText(const TControl::Impl &impl);
void setLabelText(TControl::Impl &impl, std::string_view text);
std::string labelText(const TControl::Impl &impl);
void setEditBoxText(TControl::Impl &impl, std::string_view text); // editbox.cpp
std::string editBoxText(const TControl::Impl &impl);

// Runs a control's handler for a Qt event of its widget (widgets.cpp).
void dispatchClick(TControl *control, const TOnEvent &handler);
void dispatchMouse(TControl *control, const TOnMouse &handler, QMouseEvent *event);
