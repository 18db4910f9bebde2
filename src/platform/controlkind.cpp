// The table of control kinds: what sets a main window, panel, button, label, edit box, list view and image view apart.
#include "platform/controlkind_p.h"

#include "platform/screen_p.h"

#include <array>

namespace {

// Indexed by TControlKind. 64 is the platform's default control width, 22
// the default button height.
const std::array<ControlKindTraits, 7> kKinds = {{
    // Form: the fixed virtual screen, its caption in the title bar.
    {.makeWidget = makeFormWidget, .setCaption = setTitleText, .caption = titleText, .isScreen = true},
    // Panel
    {.makeWidget = makePanelWidget, .setCaption = setTitleText, .caption = titleText, .isNamedForTools = true,
     .clientMargin = kPanelMargin},
    // Button
    {.makeWidget = makeButtonWidget, .setCaption = setButtonText, .caption = buttonText, .width = 64, .height = 22,
     .backgroundRole = QPalette::Button, .textRole = QPalette::ButtonText, .ownColor = clBtnFace},
    // Label
    {.makeWidget = makeLabelWidget, .setCaption = setLabelText, .caption = labelText, .width = 64, .height = 22,
     .isTextControl = true},
    // EditBox
    {.makeWidget = makeEditBoxWidget, .setCaption = setEditBoxText, .caption = editBoxText, .width = 64, .height = 22,
     .backgroundRole = QPalette::Base, .textRole = QPalette::Text, .hasBorder = true, .isNamedForTools = true,
     .isTextControl = true},
    // ListView
    {.makeWidget = makeListViewWidget, .setCaption = setTitleText, .caption = titleText, .width = 64, .height = 22,
     .backgroundRole = QPalette::Base, .textRole = QPalette::Text, .ownColor = clWindow, .hasBorder = true,
     .isNamedForTools = true},
    // ImageShow
    {.makeWidget = makeImageShowWidget, .setCaption = setTitleText, .caption = titleText, .width = 64, .height = 64},
}};

static_assert(static_cast<std::size_t>(TControlKind::ImageShow) + 1 == kKinds.size(), "one row per kind");

} // namespace

const ControlKindTraits &kindTraits(TControlKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
