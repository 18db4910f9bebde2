// How a control looks: palette and colours, font, text alignment, border, word wrap and cursor.
#include "platform/controlkind_p.h"

#include "platform/qtext_p.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>

#include <type_traits>
#include <utility>

// A colour with its top bit set names a system colour and is looked up in the application's
// palette at the time of the call. The result is a fixed QColor, so a later palette change shows
// only once the colours are applied again.
QColor qtColor(TColor color)
{
    if (color & 0x80000000u) {
        const QPalette pal = QApplication::palette();
        switch (color) {
        case clWindow:
            return pal.color(QPalette::Base);
        case clWindowText:
            return pal.color(QPalette::Text);
        case clBtnFace:
            return pal.color(QPalette::Button);
        // Any system colour without a case of its own gets the window background.
        default:
            return pal.color(QPalette::Window);
        }
    }
    // Red sits in the lowest byte and blue in the third, the reverse of the usual RRGGBB:
    // 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// Gives the horizontal part only; the caller adds the vertical one.
Qt::Alignment qtAlign(TTextAlign align)
{
    switch (align) {
    case TTextAlign::taCenter:
        return Qt::AlignHCenter;
    case TTextAlign::taRight:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

// The font height is the character cell's height, as the handheld measures
// it: the largest pixel size whose ascent plus descent fits.
void TControl::Impl::applyFont()
{
    // Without a widget the value stays in its field and nothing is drawn.
    if (!widget)
        return;
    QFont font(qs(fontName));
    font.setBold((fontStyle & fsBold) != 0);
    font.setItalic((fontStyle & fsItalic) != 0);
    font.setUnderline((fontStyle & fsUnderline) != 0);
    int px = fontHeight > 0 ? fontHeight : 13;
    font.setPixelSize(px);
    // Steps down one pixel at a time, since a font's ascent plus descent usually exceeds its pixel
    // size: a height of 16 starts at 16 px and shrinks until the cell is 16 or less. It stops at 6
    // px even if the cell is still too tall.
    while (px > 6 && QFontMetrics(font).height() > fontHeight) {
        --px;
        font.setPixelSize(px);
    }
    widget->setFont(font);
    // The header is a widget of its own, so it is given the font directly to keep the column
    // titles in step with the rows.
    if (auto *list = qobject_cast<QTableView *>(widget.data()))
        list->horizontalHeader()->setFont(font);
}

void TControl::Impl::applyColors()
{
    if (!widget)
        return;
    // Starting from the widget's present palette keeps the roles not set below.
    QPalette pal = widget->palette();
    const ControlKindTraits &kind = kindTraits(owner->kind());
    const QPalette::ColorRole bg = kind.backgroundRole;
    const QPalette::ColorRole fg = kind.textRole;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, bg, qtColor(ctlColor));
        // The disabled group keeps its own text colour, so a disabled control can still look
        // different.
        if (group != QPalette::Disabled)
            pal.setColor(group, fg, qtColor(fontColor));
        // Parts that paint with Base then match a control whose background is Window.
        if (bg == QPalette::Window)
            pal.setColor(group, QPalette::Base, qtColor(ctlColor));
    }
    // A list keeps its selection shown while another control has the focus.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    widget->setPalette(pal);
    if (client && client != widget)
        client->setPalette(pal);
}

// Acts on labels alone; on other widgets the alignment is only remembered. setAlignment replaces
// both directions, hence AlignTop each time.
void TControl::Impl::applyTextAlign()
{
    if (auto *label = qobject_cast<QLabel *>(widget.data()))
        label->setAlignment(qtAlign(textAlign) | Qt::AlignTop);
}

// The id serves as its own handle, which lets SETCURSOR compare it with IDC_APPSTARTING.
HCURSOR CURSORLOAD(int cursorId)
{
    return cursorId;
}

namespace {

// Keeps a property of the control and shows it on the widget.
template <typename T>
TControl *change(TControl *control, T TControl::Impl::*property, std::type_identity_t<T> value,
                 void (TControl::Impl::*apply)())
{
    TControl::Impl *impl = control->impl();
    // Stored before the apply step, which reads the field and takes no argument.
    impl->*property = std::move(value);
    (impl->*apply)();
    return control;
}

} // namespace

TControl *TControl::SETCTLCOLOR(TColor color) { return change(this, &Impl::ctlColor, color, &Impl::applyColors); }
TColor TControl::CTLCOLOR() const { return m_impl->ctlColor; }

TControl *TControl::SETCTL3D(bool on)
{
    m_impl->ctl3d = on;
    // Without a border only the flag changes; SETHASBORDER reads it when the border is turned on,
    // so the two may be called in either order.
    if (auto *frame = qobject_cast<QFrame *>(m_impl->widget.data()); frame && m_impl->hasBorder)
        frame->setFrameStyle(QFrame::Box | (on ? QFrame::Sunken : QFrame::Plain));
    return this;
}
bool TControl::CTL3D() const { return m_impl->ctl3d; }

TControl *TControl::SETTEXTALIGN(TTextAlign align)
{
    return change(this, &Impl::textAlign, align, &Impl::applyTextAlign);
}
TTextAlign TControl::TEXTALIGN() const { return m_impl->textAlign; }

TControl *TControl::MAKEWORDWRAP()
{
    m_impl->wordWrap = true;
    if (auto *label = qobject_cast<QLabel *>(m_impl->widget.data()))
        label->setWordWrap(true);
    return this;
}
bool TControl::WORDWRAP() const { return m_impl->wordWrap; }

TControl *TControl::SETHASBORDER(bool on)
{
    m_impl->hasBorder = on;
    if (auto *frame = qobject_cast<QFrame *>(m_impl->widget.data())) {
        if (on)
            frame->setFrameStyle(QFrame::Box | (m_impl->ctl3d ? QFrame::Sunken : QFrame::Plain));
        else
            frame->setFrameStyle(QFrame::NoFrame);
    }
    return this;
}
bool TControl::HASBORDER() const { return m_impl->hasBorder; }

TControl *TControl::SETFONTNAME(std::string_view name)
{
    // The name is copied, so the caller's text need not outlive the call.
    return change(this, &Impl::fontName, std::string(name), &Impl::applyFont);
}
TControl *TControl::SETFONTHEIGHT(int pixels) { return change(this, &Impl::fontHeight, pixels, &Impl::applyFont); }
TControl *TControl::SETFONTSTYLE(unsigned style) { return change(this, &Impl::fontStyle, style, &Impl::applyFont); }
// Text colour belongs to the palette, not the font, so this goes through applyColors.
TControl *TControl::SETFONTCOLOR(TColor color) { return change(this, &Impl::fontColor, color, &Impl::applyColors); }
std::string TControl::FONTNAME() const { return m_impl->fontName; }
int TControl::FONTHEIGHT() const { return m_impl->fontHeight; }
unsigned TControl::FONTSTYLE() const { return m_impl->fontStyle; }
TColor TControl::FONTCOLOR() const { return m_impl->fontColor; }

TControl *TControl::SETCURSOR(HCURSOR cursor)
{
    m_impl->cursor = cursor;
    // Any id but IDC_APPSTARTING shows the arrow, while CURSOR still returns the id that was set.
    m_impl->widget->setCursor(cursor == IDC_APPSTARTING ? Qt::BusyCursor : Qt::ArrowCursor);
    return this;
}
HCURSOR TControl::CURSOR() const { return m_impl->cursor; }
