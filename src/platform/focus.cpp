#include "platform/focus_p.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

class KeyboardRules : public QObject {
public:
    KeyboardRules(QWidget *form, QWidget *client) : QObject(form), m_form(form), m_client(client)
    {
        qApp->installEventFilter(this);
    }
    ~KeyboardRules() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || !m_client)
            return false;
        auto *receiver = static_cast<QWidget *>(watched);
        // Only keys for this window: an open menu or a dialog is a window of
        // its own and keeps Qt's rules.
        if (receiver != m_form && !m_form->isAncestorOf(receiver))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            const bool next = key->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier);
            moveFocus(receiver, next);
            return true;
        }
        if (key->key() == Qt::Key_F10 && mods == Qt::NoModifier) {
            openMenuBar();
            return true;
        }
        // A covered control takes no keys. Keys that reach the window itself
        // (nothing has the focus) go on to Qt, which gives Alt to the bar.
        return m_client->isAncestorOf(receiver) && !isInFront(receiver);
    }

private:
    // A control is in front when the user sees it: the topmost widget at its
    // centre is the control itself or one of its parts (a list's viewport).
    // This also keeps out a control covered by a sibling inside the panel in
    // front, as the schema text under the table structure.
    bool isInFront(QWidget *control) const
    {
        if (!control->isVisibleTo(m_client))
            return false;
        QWidget *hit = m_client->childAt(control->mapTo(m_client, control->rect().center()));
        return hit == control || (hit && control->isAncestorOf(hit));
    }

    QList<QWidget *> controlsInFront() const
    {
        QList<QWidget *> controls;
        for (QWidget *w : m_client->findChildren<QWidget *>()) {
            if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && !w->focusProxy() &&
                isInFront(w))
                controls.append(w);
        }
        // Parts of a control that take the focus themselves are not stops of their own.
        controls.erase(std::remove_if(controls.begin(), controls.end(),
                                      [&](QWidget *w) {
                                          for (QWidget *p = w->parentWidget(); p && p != m_client; p = p->parentWidget())
                                              if (controls.contains(p))
                                                  return true;
                                          return false;
                                      }),
                       controls.end());
        std::stable_sort(controls.begin(), controls.end(), [this](QWidget *a, QWidget *b) {
            const QPoint pa = a->mapTo(m_client, QPoint(0, 0));
            const QPoint pb = b->mapTo(m_client, QPoint(0, 0));
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        return controls;
    }

    void moveFocus(QWidget *from, bool next)
    {
        const QList<QWidget *> controls = controlsInFront();
        if (controls.isEmpty())
            return; // the About panel: nothing to stop at
        qsizetype at = -1;
        for (qsizetype i = 0; i < controls.size(); ++i)
            if (controls[i] == from || controls[i]->isAncestorOf(from))
                at = i;
        const qsizetype n = controls.size();
        // From outside the controls in front (nothing, or a covered control),
        // Tab enters at the first and Shift+Tab at the last.
        const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (next ? (at + 1) % n : (at + n - 1) % n);
        QWidget *control = controls[to];
        control->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // Qt makes the first row of a list current, unselected, as the list
        // takes the focus; Down would then step over it. Without a current row
        // the first arrow key selects the top row, as a user expects of a
        // list where nothing is chosen yet.
        if (auto *list = qobject_cast<QAbstractItemView *>(control)) {
            QItemSelectionModel *selection = list->selectionModel();
            if (selection && !selection->hasSelection())
                selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
    }

    void openMenuBar()
    {
        auto *bar = m_form->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
        if (!bar || bar->actions().isEmpty())
            return;
        bar->setActiveAction(bar->actions().first());
    }

    QWidget *m_form;            // the main window
    QPointer<QWidget> m_client; // where the panels lie
};

} // namespace

void installKeyboardRules(QWidget *form, QWidget *client) { new KeyboardRules(form, client); }
