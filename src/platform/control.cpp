#include "platform/control_p.h"

#include "platform/focus_p.h"
#include "platform/runloop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>
#include <stdexcept>

namespace {

// A wrapping edit box shows a text with a longer line than this unwrapped.
constexpr std::size_t kLongestWrappedLine = 10000;
constexpr const char *kWrapsProperty = "velotabWraps"; // set on an edit box that wraps at its width

TControl *g_applet = nullptr;

// The handheld's virtual screen (design: the window is a fixed handheld screen).
constexpr int kClientWidth = 240;
constexpr int kClientHeight = 268;
constexpr int kMenuBarHeight = 26;
constexpr int kPanelMargin = 2; // a panel's client margin, for children aligned to fill it

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void dispatchMouse(TControl *control, const TOnMouse &handler, QMouseEvent *event)
{
    if (!handler)
        return;
    TMouseEventData data;
    data.button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::RightButton ? 2 : 3;
    data.x = static_cast<int>(event->position().x());
    data.y = static_cast<int>(event->position().y());
    dispatchEvent([&] { handler(control, data); });
}

void dispatchClick(TControl *control, const TOnEvent &handler)
{
    if (handler)
        dispatchEvent([&] { handler(control); });
}

// The main window: a fixed virtual screen with the client area above the
// menu bar. A close request posts the quit message and keeps the window.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TControl *control) : m_control(control)
    {
        setFixedSize(kClientWidth, kClientHeight + kMenuBarHeight);
        client = new QWidget(this);
        client->setObjectName(QStringLiteral("client"));
        client->setGeometry(0, 0, kClientWidth, kClientHeight);
        client->setAutoFillBackground(true);
    }
    QWidget *client;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        // Posts the quit message. Not QCoreApplication::quit(): it would
        // first close every window, and this one refuses, so it never ends.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        // Only the program's own show is a pass from hidden to shown. The
        // desktop's restore of a minimised window comes as a spontaneous
        // show; the window was never hidden, and the user keeps the panel
        // that was in front.
        if (!event->spontaneous())
            dispatchClick(m_control, m_control->impl()->onShow);
    }

private:
    TControl *m_control;
};

class PanelWidget : public QWidget {
public:
    explicit PanelWidget(TControl *control, QWidget *parent) : QWidget(parent), m_control(control)
    {
        setAutoFillBackground(true);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            dispatchClick(m_control, m_control->impl()->onClick);
    }

private:
    TControl *m_control;
};

class ButtonWidget : public QPushButton {
public:
    ButtonWidget(TControl *control, QWidget *parent) : QPushButton(parent), m_control(control)
    {
        setAutoDefault(false);
        connect(this, &QAbstractButton::clicked, this,
                [this] { dispatchClick(m_control, m_control->impl()->onClick); });
    }

protected:
    // The second tap of a double tap is a click of its own.
    void mouseDoubleClickEvent(QMouseEvent *event) override { mousePressEvent(event); }
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }

private:
    TControl *m_control;
};

class ListViewWidget : public QTableView {
public:
    ListViewWidget(TControl *control, QWidget *parent) : QTableView(parent), m_control(control) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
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

private:
    TControl *m_control;
};

QPalette::ColorRole backgroundRole(TControlKind kind)
{
    switch (kind) {
    case TControlKind::EditBox:
    case TControlKind::ListView:
        return QPalette::Base;
    case TControlKind::Button:
        return QPalette::Button;
    default:
        return QPalette::Window;
    }
}

QPalette::ColorRole textRole(TControlKind kind)
{
    switch (kind) {
    case TControlKind::EditBox:
    case TControlKind::ListView:
        return QPalette::Text;
    case TControlKind::Button:
        return QPalette::ButtonText;
    default:
        return QPalette::WindowText;
    }
}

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

} // namespace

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
        default:
            return pal.color(QPalette::Window);
        }
    }
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

QWidget *qtWidget(const TControl *control)
{
    return control ? control->impl()->widget.data() : nullptr;
}

// The font height is the character cell's height, as the handheld measures
// it: the largest pixel size whose ascent plus descent fits.
void TControl::Impl::applyFont()
{
    if (!widget)
        return;
    QFont font(QString::fromStdString(fontName));
    font.setBold((fontStyle & fsBold) != 0);
    font.setItalic((fontStyle & fsItalic) != 0);
    font.setUnderline((fontStyle & fsUnderline) != 0);
    int px = fontHeight > 0 ? fontHeight : 13;
    font.setPixelSize(px);
    while (px > 6 && QFontMetrics(font).height() > fontHeight) {
        --px;
        font.setPixelSize(px);
    }
    widget->setFont(font);
    if (auto *list = qobject_cast<QTableView *>(widget.data()))
        list->horizontalHeader()->setFont(font);
}

void TControl::Impl::applyColors()
{
    if (!widget)
        return;
    QPalette pal = widget->palette();
    const QPalette::ColorRole bg = backgroundRole(owner->kind());
    const QPalette::ColorRole fg = textRole(owner->kind());
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, bg, qtColor(ctlColor));
        if (group != QPalette::Disabled)
            pal.setColor(group, fg, qtColor(fontColor));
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

void TControl::Impl::applyTextAlign()
{
    if (auto *label = qobject_cast<QLabel *>(widget.data()))
        label->setAlignment(qtAlign(textAlign) | Qt::AlignTop);
}

HCURSOR CURSORLOAD(int cursorId)
{
    return cursorId;
}

// ---- TControl ----

TControl::TControl(TControlKind kind, TControl *parent)
    : m_kind(kind), m_parent(parent), m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
}

TControl::~TControl()
{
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
    return -1;
}

TControl *TControl::SETNAME(std::string_view name)
{
    m_impl->widget->setObjectName(qs(name));
    if (m_kind == TControlKind::Panel || m_kind == TControlKind::ListView || m_kind == TControlKind::EditBox)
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
    if (m_kind == TControlKind::Form)
        return this; // the main window is the fixed virtual screen
    w->resize(width ? width : w->width(), height ? height : w->height());
    return this;
}

TControl *TControl::SETALIGN(TControlAlign align)
{
    m_impl->align = align;
    if (align == TControlAlign::caClient && m_parent) {
        QWidget *area = m_parent->m_impl->client;
        const int margin = m_parent->kind() == TControlKind::Panel ? kPanelMargin : 0;
        m_impl->widget->setGeometry(area->rect().adjusted(margin, margin, -margin, -margin));
    }
    return this;
}

int TControl::LEFT() const { return m_impl->widget->x(); }
int TControl::TOP() const { return m_impl->widget->y(); }
int TControl::WIDTH() const { return m_impl->client->width(); }
int TControl::HEIGHT() const { return m_impl->client->height(); }
TControlAlign TControl::ALIGN() const { return m_impl->align; }

TControl *TControl::SETCTLCOLOR(TColor color)
{
    m_impl->ctlColor = color;
    m_impl->applyColors();
    return this;
}
TColor TControl::CTLCOLOR() const { return m_impl->ctlColor; }

TControl *TControl::SETCTL3D(bool on)
{
    m_impl->ctl3d = on;
    if (auto *frame = qobject_cast<QFrame *>(m_impl->widget.data()); frame && m_impl->hasBorder)
        frame->setFrameStyle(QFrame::Box | (on ? QFrame::Sunken : QFrame::Plain));
    return this;
}
bool TControl::CTL3D() const { return m_impl->ctl3d; }

TControl *TControl::SETTEXTALIGN(TTextAlign align)
{
    m_impl->textAlign = align;
    m_impl->applyTextAlign();
    return this;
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
    m_impl->fontName = std::string(name);
    m_impl->applyFont();
    return this;
}
TControl *TControl::SETFONTHEIGHT(int pixels)
{
    m_impl->fontHeight = pixels;
    m_impl->applyFont();
    return this;
}
TControl *TControl::SETFONTSTYLE(unsigned style)
{
    m_impl->fontStyle = style;
    m_impl->applyFont();
    return this;
}
TControl *TControl::SETFONTCOLOR(TColor color)
{
    m_impl->fontColor = color;
    m_impl->applyColors();
    return this;
}
std::string TControl::FONTNAME() const { return m_impl->fontName; }
int TControl::FONTHEIGHT() const { return m_impl->fontHeight; }
unsigned TControl::FONTSTYLE() const { return m_impl->fontStyle; }
TColor TControl::FONTCOLOR() const { return m_impl->fontColor; }

TControl *TControl::SETCURSOR(HCURSOR cursor)
{
    m_impl->cursor = cursor;
    m_impl->widget->setCursor(cursor == IDC_APPSTARTING ? Qt::BusyCursor : Qt::ArrowCursor);
    return this;
}
HCURSOR TControl::CURSOR() const { return m_impl->cursor; }

TControl *TControl::SETCAPTION(std::string_view text)
{
    QWidget *w = m_impl->widget;
    switch (m_kind) {
    case TControlKind::Form:
        m_impl->caption = std::string(text);
        w->setWindowTitle(qs(text));
        break;
    case TControlKind::Button:
        static_cast<QPushButton *>(w)->setText(qs(text));
        break;
    case TControlKind::Label:
        static_cast<QLabel *>(w)->setText(qs(text));
        break;
    case TControlKind::EditBox: {
        // The box speaks CR LF; inside, a line break is one LF.
        std::string lines;
        lines.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            lines.push_back(text[i]);
        }
        auto *box = static_cast<QPlainTextEdit *>(w);
        if (box->property(kWrapsProperty).toBool()) {
            // Qt's layout of a wrapped line grows with the square of its
            // length: a line of a million characters would freeze the window
            // for minutes. Such a text is shown unwrapped.
            std::size_t run = 0, longest = 0;
            for (const char c : lines) {
                run = c == '\n' ? 0 : run + 1;
                longest = std::max(longest, run);
            }
            // The old text goes first: wrapping it anew would cost the same.
            box->clear();
            box->setLineWrapMode(longest > kLongestWrappedLine ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        }
        // Qt drops one leading U+FEFF as a byte-order mark; a text that
        // begins with one keeps it through one more.
        if (lines.compare(0, 3, "\xEF\xBB\xBF") == 0)
            lines.insert(0, "\xEF\xBB\xBF");
        box->setPlainText(qs(lines));
        break;
    }
    default:
        m_impl->caption = std::string(text);
        w->setWindowTitle(qs(text));
        break;
    }
    return this;
}

std::string TControl::GETCAPTION() const
{
    QWidget *w = m_impl->widget;
    switch (m_kind) {
    case TControlKind::Button:
        return utf8(static_cast<QPushButton *>(w)->text());
    case TControlKind::Label:
        return utf8(static_cast<QLabel *>(w)->text());
    case TControlKind::EditBox: {
        // toPlainText() would turn a no-break space in the user's SQL into a
        // plain blank; the raw text keeps every character, and its paragraph
        // and line separators are the box's line breaks.
        QString raw = static_cast<QPlainTextEdit *>(w)->document()->toRawText();
        raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
        std::string plain = utf8(raw);
        std::string text;
        text.reserve(plain.size() + plain.size() / 16);
        for (char c : plain) {
            if (c == '\n')
                text.push_back('\r');
            text.push_back(c);
        }
        return text;
    }
    default:
        return m_impl->caption;
    }
}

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
    if (m_kind != TControlKind::Form)
        m_impl->widget->setVisible(true);
}

void TControl::SENDTOBACK() { m_impl->widget->lower(); }

void TControl::SETVISIBLE(bool visible) { m_impl->widget->setVisible(visible); }
bool TControl::VISIBLE() const { return m_impl->widget->isVisible(); }

void TControl::CLOSE()
{
    QMetaObject::invokeMethod(m_impl->widget.data(), &QWidget::close, Qt::QueuedConnection);
}

std::uintptr_t TControl::GETWINDOWHANDLE()
{
    QWidget *w = m_impl->widget;
    if (m_kind == TControlKind::Form)
        return static_cast<std::uintptr_t>(w->winId());
    return reinterpret_cast<std::uintptr_t>(w);
}

// ---- list view ----

RowSink &TControl::rows() { return store(); }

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

void TControl::CLEAR()
{
    if (m_kind == TControlKind::EditBox || m_kind == TControlKind::Label) {
        SETCAPTION("");
        return;
    }
    store().clearRows();
}

int TControl::LVCOLCOUNT() const { return store().columnCount(); }
void TControl::LVCOLADD(std::string_view text, TTextAlign align, int width) { store().addColumn(text, align, width); }
void TControl::LVCOLDELETE(int index) { store().deleteColumn(index); }
std::string TControl::GETLVCOLTEXT(int index) const
{
    if (index < 0 || index >= store().columnCount())
        return {};
    return store().column(index).text;
}
TTextAlign TControl::LVCOLALIGN(int index) const { return store().column(index).align; }
int TControl::LVCOLWIDTH(int index) const { return store().column(index).width; }
int TControl::LVCOUNT() const { return store().rowCount(); }
int TControl::LVITEMADD(std::string_view text) { return store().addRow(text); }
void TControl::LVSETITEMTEXT(int row, int column, std::string_view text) { store().setCell(row, column, text); }
std::string TControl::LVGETITEMTEXT(int row, int column) const { return std::string(store().cell(row, column)); }

unsigned TControl::LVGETITEMSTATE(int row, unsigned mask) const
{
    unsigned state = 0;
    if (row >= 0 && row == store().selectedRow())
        state |= LVIS_SELECTED | LVIS_FOCUSED;
    return state & mask;
}

void TControl::LVSETITEMSTATE(int row, unsigned state, unsigned mask)
{
    if (!(mask & LVIS_SELECTED))
        return;
    ListStore &s = store();
    if (state & LVIS_SELECTED)
        s.setSelectedRow(row);
    else if (s.selectedRow() == row)
        s.setSelectedRow(-1);
    m_impl->model->showSelection();
}

TListViewStyle TControl::LVSTYLE() const { return m_impl->lvStyle; }
unsigned TControl::LVOPTIONS() const { return m_impl->lvOptions; }

// ---- creation ----

class ControlFactory {
public:
    static TControl *make(TControlKind kind, TControl *parent)
    {
        auto *control = new TControl(kind, parent);
        if (parent)
            parent->m_children.push_back(control);
        control->INIT();
        return control;
    }
};

namespace {

// A new child takes over its parent's font and colours, and lies beneath its
// elder siblings: on the handheld the first-created sibling is on top.
TControl *adopt(TControl *control, QWidget *widget)
{
    TControl::Impl *impl = control->impl();
    impl->widget = widget;
    if (!impl->client)
        impl->client = widget;
    if (TControl *parent = control->parent()) {
        TControl::Impl *p = parent->impl();
        impl->fontName = p->fontName;
        impl->fontHeight = p->fontHeight;
        impl->fontStyle = p->fontStyle;
        impl->fontColor = p->fontColor;
        impl->ctlColor = p->ctlColor;
        impl->ctl3d = p->ctl3d;
        impl->cursor = p->cursor;
        widget->lower();
        widget->setVisible(true);
    }
    impl->applyFont();
    impl->applyColors();
    return control;
}

QWidget *clientOf(TControl *parent)
{
    if (!parent)
        throw std::logic_error("a control needs a parent");
    return parent->impl()->client;
}

} // namespace

TControl *NEWFORM(TControl *parent, std::string_view caption)
{
    TControl *form = ControlFactory::make(TControlKind::Form, nullptr);
    (void)parent; // the main window of this program has no parent window
    auto *w = new FormWidget(form);
    form->impl()->client = w->client;
    adopt(form, w);
    w->setAutoFillBackground(true);
    installKeyboardRules(w, w->client); // Tab, covered panels, F10: see focus_p.h
    form->SETCAPTION(caption);
    return form;
}

TControl *NEWPANEL(TControl *parent, TEdgeStyle edge)
{
    TControl *panel = ControlFactory::make(TControlKind::Panel, parent);
    auto *w = new PanelWidget(panel, clientOf(parent));
    (void)edge;
    return adopt(panel, w);
}

TControl *NEWBUTTON(TControl *parent, std::string_view caption)
{
    TControl *button = ControlFactory::make(TControlKind::Button, parent);
    auto *w = new ButtonWidget(button, clientOf(parent));
    w->resize(64, 22); // the platform's default control width, the default button height
    adopt(button, w);
    button->impl()->ctlColor = clBtnFace;
    button->impl()->applyColors();
    button->SETCAPTION(caption);
    return button;
}

TControl *NEWLABEL(TControl *parent, std::string_view caption)
{
    TControl *label = ControlFactory::make(TControlKind::Label, parent);
    auto *w = new QLabel(clientOf(parent));
    w->setTextFormat(Qt::PlainText); // a path or a value is never markup
    w->setAutoFillBackground(true);
    w->resize(64, 22);
    adopt(label, w);
    label->impl()->applyTextAlign();
    label->SETCAPTION(caption);
    return label;
}

TControl *NEWEDITBOX(TControl *parent, unsigned options)
{
    TControl *edit = ControlFactory::make(TControlKind::EditBox, parent);
    auto *w = new QPlainTextEdit(clientOf(parent));
    w->setLineWrapMode((options & eoNoHScroll) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    w->setProperty(kWrapsProperty, (options & eoNoHScroll) != 0);
    w->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w->setVerticalScrollBarPolicy((options & eoMultiline) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    w->setTabChangesFocus(true);
    w->setFrameStyle(QFrame::Box | QFrame::Plain);
    w->resize(64, 22);
    edit->impl()->hasBorder = true;
    return adopt(edit, w);
}

TControl *NEWLISTVIEW(TControl *parent, TListViewStyle style, unsigned options, TImageList *, TImageList *,
                      TImageList *)
{
    TControl *list = ControlFactory::make(TControlKind::ListView, parent);
    auto *w = new ListViewWidget(list, clientOf(parent));
    TControl::Impl *impl = list->impl();
    impl->lvStyle = style;
    impl->lvOptions = options;
    impl->hasBorder = true;
    impl->store = std::make_unique<ListStore>();
    impl->model = new ListModel(*impl->store, w);
    w->setModel(impl->model);
    w->setShowGrid((options & lvoGridLines) != 0);
    w->setSelectionBehavior((options & lvoRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w->setWordWrap(false);
    w->setTextElideMode(Qt::ElideNone);
    w->setFrameStyle(QFrame::Box | QFrame::Plain);
    w->setTabKeyNavigation(false);
    w->verticalHeader()->hide();
    // Fixed row heights: nothing measures rows or cells.
    w->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    w->verticalHeader()->setDefaultSectionSize(QFontMetrics(w->font()).height() + 4);
    w->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    w->horizontalHeader()->setStretchLastSection(false);
    w->horizontalHeader()->setHighlightSections(false);
    w->horizontalHeader()->setSectionsClickable(false);
    w->horizontalHeader()->setMinimumSectionSize(0);
    w->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    w->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    w->resize(64, 22);
    impl->store->setOnChange([model = impl->model] { model->scheduleSync(); });
    // A tap selects a row: the store keeps which one.
    QObject::connect(w->selectionModel(), &QItemSelectionModel::selectionChanged, w, [impl, w] {
        if (impl->model->isSyncing())
            return;
        const QModelIndexList rows = w->selectionModel()->selectedRows();
        impl->store->setSelectedRow(rows.isEmpty() ? -1 : rows.first().row());
    });
    adopt(list, w);
    impl->ctlColor = clWindow;
    impl->applyColors();
    return list;
}

TControl *NEWIMAGESHOW(TControl *parent, TImageList *images, int imageIndex)
{
    (void)images;
    (void)imageIndex; // no image list: nothing to paint
    TControl *show = ControlFactory::make(TControlKind::ImageShow, parent);
    auto *w = new QFrame(clientOf(parent));
    w->setAutoFillBackground(true);
    w->setFrameStyle(QFrame::NoFrame);
    w->resize(64, 64);
    return adopt(show, w);
}

void SETAPPLET(TControl *form) { g_applet = form; }
TControl *APPLET() { return g_applet; }

TImageList *NEWIMAGELIST(TControl *owner)
{
    auto *list = newObj<TImageList>(owner);
    if (owner)
        owner->ADD2AUTOFREE(list);
    return list;
}

// ---- the list model ----

ListModel::ListModel(ListStore &store, QTableView *view) : QAbstractTableModel(view), m_store(store), m_view(view)
{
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
        if (row >= m_store.rowCount() || column >= m_store.columnCount())
            return QString();
        std::string_view text = m_store.cell(row, column);
        if (text.size() > static_cast<std::size_t>(kPaintedBytes)) {
            std::size_t cut = kPaintedBytes;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut; // never split a UTF-8 sequence
            text = text.substr(0, cut);
        }
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
        return QString::fromStdString(m_store.column(section).text);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(qtAlign(m_store.column(section).align) | Qt::AlignVCenter);
    return {};
}

void ListModel::scheduleSync()
{
    if (m_isSyncScheduled)
        return;
    m_isSyncScheduled = true;
    QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
}

void ListModel::sync()
{
    m_isSyncScheduled = false;
    m_isSyncing = true;
    beginResetModel();
    m_shownRows = m_store.rowCount();
    m_shownColumns = m_store.columnCount();
    m_store.markShown();
    endResetModel();
    for (int c = 0; c < m_shownColumns; ++c)
        m_view->setColumnWidth(c, m_store.column(c).width);
    m_isSyncing = false;
    showSelection();
}

void ListModel::showSelection()
{
    if (m_store.isDirty())
        return; // the coming sync shows it
    QItemSelectionModel *sel = m_view->selectionModel();
    const int row = m_store.selectedRow();
    QSignalBlocker block(sel);
    if (row < 0 || row >= m_shownRows || m_shownColumns == 0) {
        sel->clear();
    } else {
        sel->setCurrentIndex(index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_view->viewport()->update();
}
