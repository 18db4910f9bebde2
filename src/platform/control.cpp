// The core of every control: its life, children and stacking, name, geometry, text and events; and its creation.
#include "platform/controlkind_p.h"
#include "platform/findstrip_p.h"

#include "platform/longwork_p.h"
#include "platform/qtext_p.h"

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>

namespace {

// Runs what the kinds of control have in common on Qt widgets, and asks the kind's row in
// kindTraits wherever they differ. ControlFactory::make builds a control and its widget, adopt
// then gives it its parent's look and its place in the stack, and DESTROY takes the subtree down
// again. Two orders live side by side: m_children keeps creation order, while the stacking order
// is read from Qt's own child list when asked for. The applet pointer here is shared by the whole
// program and owns nothing.
TControl *g_applet = nullptr;

QWidget *clientOf(TControl *parent)
{
    if (!parent)
        throw std::logic_error("a control needs a parent");
    return parent->impl()->client;
}

} // namespace

QWidget *qtWidget(const TControl *control)
{
    // Also null once DESTROY has let go of the widget, so callers must check the result.
    return control ? control->impl()->widget.data() : nullptr;
}

TControl::TControl(TControlKind kind, TControl *parent)
    : m_kind(kind), m_parent(parent), m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
}

TControl::~TControl()
{
    // Whoever asks for APPLET() after the main window is gone gets null, not a dangling pointer.
    if (g_applet == this)
        g_applet = nullptr;
}

void TControl::DESTROY()
{
    // Children first, newest first, then what this control frees, then its widget.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        (*it)->DESTROY();
    m_children.clear();
    freeAutoFreeList();
    if (m_impl->widget) {
        QWidget *w = m_impl->widget.data();
        // Emptied before hide and delete, so code that runs during those two calls already sees a
        // control without a widget; w keeps the pointer for them.
        m_impl->widget = nullptr;
        w->hide();
        delete w;
    }
    if (m_parent) {
        auto &siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    TOBJ::DESTROY();
}

void TControl::requireKind(TControlKind kind, const char *operation) const
{
    if (m_kind != kind)
        throw std::logic_error(std::string(operation) + ": not for this kind of control");
}

// Walks Qt's child list from the top down and picks out the widgets that belong to a control in
// m_children; other Qt children of the area are skipped. With A made before B, adopt has lowered B
// beneath A, so Qt holds B, A and the result is A, B.
std::vector<TControl *> TControl::children() const
{
    std::vector<TControl *> ordered;
    QWidget *client = m_impl->client;
    if (!client)
        return ordered;
    // Qt keeps its children in stacking order, bottom first.
    const QObjectList &objects = client->children();
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        for (TControl *child : m_children)
            if (child->m_impl->widget == *it)
                ordered.push_back(child);
    return ordered;
}

int TControl::STACKINDEX() const
{
    if (!m_parent)
        return 0;
    auto siblings = m_parent->children();
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i] == this)
            return static_cast<int>(i);
    // Reached when the parent's client area no longer holds this control's widget.
    return -1;
}

TControl *TControl::SETNAME(std::string_view name)
{
    m_impl->widget->setObjectName(qs(name));
    if (kindTraits(m_kind).isNamedForTools)
        m_impl->widget->setAccessibleName(qs(name));
    return this;
}

std::string TControl::NAME() const { return utf8(m_impl->widget->objectName()); }

TControl *TControl::SETPOSITION(int left, int top)
{
    m_impl->widget->move(left, top);
    return this;
}

TControl *TControl::SETSIZE(int width, int height)
{
    QWidget *w = m_impl->widget;
    if (kindTraits(m_kind).isScreen)
        return this; // the main window is the fixed virtual screen
    // Each 0 is replaced by the present value: SETSIZE(0, 30) on a 64 by 22 button gives 64 by 30.
    w->resize(width ? width : w->width(), height ? height : w->height());
    return this;
}

TControl *TControl::SETALIGN(TControlAlign align)
{
    m_impl->align = align;
    if (align == TControlAlign::caClient && m_parent) {
        QWidget *area = m_parent->m_impl->client;
        const int margin = kindTraits(m_parent->kind()).clientMargin;
        // Worked out from the area's size at this moment, so the parent needs its size first. With
        // a margin of 2, an area of 240 by 300 puts the child at 2, 2 with 236 by 296.
        m_impl->widget->setGeometry(area->rect().adjusted(margin, margin, -margin, -margin));
    }
    return this;
}

int TControl::LEFT() const { return m_impl->widget->x(); }
int TControl::TOP() const { return m_impl->widget->y(); }
// Measured on the client area, not the widget: for the main window the two can differ, so WIDTH
// need not give back what the outer widget measures.
int TControl::WIDTH() const { return m_impl->client->width(); }
int TControl::HEIGHT() const { return m_impl->client->height(); }
TControlAlign TControl::ALIGN() const { return m_impl->align; }

TControl *TControl::SETCAPTION(std::string_view text)
{
    kindTraits(m_kind).setCaption(*m_impl, text);
    return this;
}

std::string TControl::GETCAPTION() const { return kindTraits(m_kind).caption(*m_impl); }


TControl *TControl::SETONCLICK(TOnEvent handler)
{
    m_impl->onClick = std::move(handler);
    return this;
}
TControl *TControl::SETONMOUSEDBLCLK(TOnMouse handler)
{
    m_impl->onMouseDblClk = std::move(handler);
    return this;
}
TControl *TControl::SETONSHOW(TOnEvent handler)
{
    m_impl->onShow = std::move(handler);
    return this;
}

void TControl::BRINGTOFRONT()
{
    m_impl->widget->raise();
    if (!kindTraits(m_kind).isScreen)
        m_impl->widget->setVisible(true);
}

void TControl::SENDTOBACK() { m_impl->widget->lower(); }

void TControl::SETVISIBLE(bool visible) { m_impl->widget->setVisible(visible); }
// Qt's isVisible is false while an ancestor is hidden, even for a control that was itself set
// visible.
bool TControl::VISIBLE() const { return m_impl->widget->isVisible(); }

void TControl::CLOSE()
{
    QWidget *w = m_impl->widget.data();
    postOwnWork(w, [w] { w->close(); });
}

std::uintptr_t TControl::GETWINDOWHANDLE()
{
    QWidget *w = m_impl->widget;
    if (kindTraits(m_kind).isScreen)
        return static_cast<std::uintptr_t>(w->winId());
    // Calling winId on a child would make it a native window. Its widget's address serves as a
    // unique value instead, and means nothing to the window system.
    return reinterpret_cast<std::uintptr_t>(w);
}

void TControl::CLEAR()
{
    if (kindTraits(m_kind).isTextControl) {
        SETCAPTION("");
        return;
    }
    closeFindStrip(this); // no filter reads the rows that go
    store().clearRows();
    m_impl->model->setFillMilliseconds(-1);
}

// ---- creation ----

TControl *ControlFactory::make(TControlKind kind, TControl *parent)
{
    const ControlKindTraits &traits = kindTraits(kind);
    auto *control = new TControl(kind, parent);
    if (parent)
        parent->m_children.push_back(control);
    control->INIT();
    QWidget *widget = traits.makeWidget(control, traits.isScreen ? nullptr : clientOf(parent));
    if (traits.width > 0)
        widget->resize(traits.width, traits.height);
    TControl::Impl *impl = control->impl();
    impl->widget = widget;
    // A kind whose children go into an inner area has set client in makeWidget; for the others the
    // widget is its own client area.
    if (!impl->client)
        impl->client = widget;
    impl->hasBorder = traits.hasBorder;
    return control;
}

// A new child takes over its parent's font and colours, and lies beneath its
// elder siblings: on the handheld the first-created sibling is on top.
TControl *ControlFactory::adopt(TControl *control)
{
    TControl::Impl *impl = control->impl();
    QWidget *widget = impl->widget;
    if (TControl *parent = control->parent()) {
        TControl::Impl *p = parent->impl();
        impl->fontName = p->fontName;
        impl->fontHeight = p->fontHeight;
        impl->fontStyle = p->fontStyle;
        impl->fontColor = p->fontColor;
        impl->ctlColor = p->ctlColor;
        impl->ctl3d = p->ctl3d;
        impl->cursor = p->cursor;
        // Lowering each newcomer gives the handheld's order: after A, B and C are made, A is on
        // top and C at the bottom.
        widget->lower();
        // Qt leaves a child hidden when it is added to a parent already on screen, so it is shown
        // explicitly.
        widget->setVisible(true);
    }
    // Must follow the copying above, or the parent's colour would win: a button ends with
    // clBtnFace, yet keeps its parent's font.
    if (const std::optional<TColor> own = kindTraits(control->kind()).ownColor)
        impl->ctlColor = *own;
    impl->applyFont();
    impl->applyColors();
    impl->applyTextAlign();
    return control;
}

void SETAPPLET(TControl *form) { g_applet = form; }
TControl *APPLET() { return g_applet; }

TImageList *NEWIMAGELIST(TControl *owner)
{
    auto *list = newObj<TImageList>(owner);
    // The owner's DESTROY frees the list through its auto-free list. Without an owner nothing is
    // registered, and the caller has to free it.
    if (owner)
        owner->ADD2AUTOFREE(list);
    return list;
}
