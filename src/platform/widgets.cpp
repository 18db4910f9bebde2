// The main window, panel, button, label and image view: their widgets, their creation, their text, and event dispatch.
#include "platform/controlkind_p.h"

#include "platform/focus_p.h"
#include "platform/qtext_p.h"
#include "platform/runloop.h"
#include "platform/screen_p.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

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

namespace {

// The main window: a fixed virtual screen with the client area above the
// menu bar. A close request posts the quit message and keeps the window.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TControl *control) : m_control(control)
    {
        setFixedSize(kClientWidth, kClientHeight + kMenuBarHeight);
        setAutoFillBackground(true);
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

} // namespace

QWidget *makeFormWidget(TControl *control, QWidget *)
{
    auto *w = new FormWidget(control);
    control->impl()->client = w->client;
    return w;
}

QWidget *makePanelWidget(TControl *control, QWidget *area) { return new PanelWidget(control, area); }
QWidget *makeButtonWidget(TControl *control, QWidget *area) { return new ButtonWidget(control, area); }

QWidget *makeLabelWidget(TControl *, QWidget *area)
{
    auto *w = new QLabel(area);
    w->setTextFormat(Qt::PlainText); // a path or a value is never markup
    w->setAutoFillBackground(true);
    return w;
}

QWidget *makeImageShowWidget(TControl *, QWidget *area)
{
    auto *w = new QFrame(area);
    w->setAutoFillBackground(true);
    w->setFrameStyle(QFrame::NoFrame);
    return w;
}

void setTitleText(TControl::Impl &impl, std::string_view text)
{
    impl.caption = std::string(text);
    impl.widget->setWindowTitle(qs(text));
}
std::string titleText(const TControl::Impl &impl) { return impl.caption; }

void setButtonText(TControl::Impl &impl, std::string_view text)
{
    static_cast<QPushButton *>(impl.widget.data())->setText(qs(text));
}
std::string buttonText(const TControl::Impl &impl) { return utf8(static_cast<QPushButton *>(impl.widget.data())->text()); }

void setLabelText(TControl::Impl &impl, std::string_view text)
{
    static_cast<QLabel *>(impl.widget.data())->setText(qs(text));
}
std::string labelText(const TControl::Impl &impl) { return utf8(static_cast<QLabel *>(impl.widget.data())->text()); }

TControl *NEWFORM(TControl *parent, std::string_view caption)
{
    (void)parent; // the main window of this program has no parent window
    TControl *form = ControlFactory::adopt(ControlFactory::make(TControlKind::Form, nullptr));
    installKeyboardRules(qtWidget(form), form->impl()->client); // Tab, covered panels, F10: see focus_p.h
    form->SETCAPTION(caption);
    return form;
}

TControl *NEWPANEL(TControl *parent, TEdgeStyle edge)
{
    (void)edge;
    return ControlFactory::adopt(ControlFactory::make(TControlKind::Panel, parent));
}

TControl *NEWBUTTON(TControl *parent, std::string_view caption)
{
    TControl *button = ControlFactory::adopt(ControlFactory::make(TControlKind::Button, parent));
    button->SETCAPTION(caption);
    return button;
}

TControl *NEWLABEL(TControl *parent, std::string_view caption)
{
    TControl *label = ControlFactory::adopt(ControlFactory::make(TControlKind::Label, parent));
    label->SETCAPTION(caption);
    return label;
}

TControl *NEWIMAGESHOW(TControl *parent, TImageList *images, int imageIndex)
{
    (void)images;
    (void)imageIndex; // no image list: nothing to paint
    return ControlFactory::adopt(ControlFactory::make(TControlKind::ImageShow, parent));
}
