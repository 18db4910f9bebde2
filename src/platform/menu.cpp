/*
 * Builds a menu bar along the bottom of a form's window from a flat list of texts, in which
 * brackets mark the submenus. Each real item gets the next number from 0, and that number is its
 * index in the item list, its parent reference for nested entries and the key for handlers and
 * queries. A click and a programmatic choice both end in dispatchEvent with the item's handler,
 * which is looked up at that moment, so handlers may be set after the bar is built.
 */
#include "platform/menu.h"

#include "platform/control_p.h"
#include "platform/qtext_p.h"
#include "platform/runloop.h"
#include "platform/screen_p.h"

#include <QEvent>
#include <QMenu>
#include <QMenuBar>

#include <stdexcept>

namespace {

// The bar sits at the bottom of the screen, so a submenu opens upward, above
// the bar, with its left edge under the item that dropped it.
class UpwardMenus : public QObject {
public:
    UpwardMenus(QMenuBar *bar) : QObject(bar), m_bar(bar) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // By the time of Show, QMenu has picked its own position, so the move here replaces it;
        // returning false lets the menu still handle the event.
        if (event->type() == QEvent::Show) {
            auto *menu = static_cast<QMenu *>(watched);
            const QRect item = m_bar->actionGeometry(menu->menuAction());
            const QPoint origin = m_bar->mapToGlobal(QPoint(item.left(), 0));
            // With the bar's top at screen y 700 and a menu 90 high, the menu's top goes to 610
            // and its lower edge meets the bar.
            menu->move(origin.x(), origin.y() - menu->sizeHint().height());
        }
        return false;
    }

private:
    QMenuBar *m_bar;
};

} // namespace

class TMenu::Impl {
public:
    struct Item {
        std::string text;
        // -1 for an item that sits on the bar itself.
        int parent = -1;             // item number of the submenu's owner
        QAction *action = nullptr;   // the bar's button or the submenu's entry
        QMenu *submenu = nullptr;    // for an item that drops one
        TOnMenuItem handler;
    };
    QMenuBar *bar = nullptr;
    std::vector<Item> items;
};

TMenu::TMenu(TControl *form, std::vector<std::string> texts) : m_impl(std::make_unique<Impl>())
{
    QWidget *window = qtWidget(form);
    auto *bar = new QMenuBar(window);
    // A native bar could be taken out of the window by the desktop, and the geometry set below
    // would then have no effect.
    bar->setNativeMenuBar(false);
    bar->setObjectName(QStringLiteral("MAINMENU1"));
    bar->setGeometry(0, kClientHeight, window->width(), kMenuBarHeight);
    bar->setFont(window->font());
    bar->show();
    form->impl()->menuBar = bar;
    m_impl->bar = bar;
    auto *upward = new UpwardMenus(bar);

    std::vector<int> open; // the submenus being filled, innermost last
    int last = -1;         // the item before a "("
    // For "File", "(", "Open", "Exit", ")", "Help" the numbers are File 0, Open 1, Exit 2, Help 3;
    // Open and Exit have parent 0, the others -1.
    for (const std::string &text : texts) {
        if (text.empty())
            break; // the empty text ends the list
        if (text == "(") {
            if (last < 0)
                throw std::invalid_argument("menu: \"(\" without an item before it");
            // The reference stays valid because nothing is added to items in this branch.
            Impl::Item &owner = m_impl->items[static_cast<std::size_t>(last)];
            QString title = qs(owner.text);
            QMenu *sub = owner.parent < 0 ? new QMenu(title, bar)
                                          : new QMenu(title, m_impl->items[static_cast<std::size_t>(owner.parent)].submenu);
            sub->installEventFilter(upward);
            sub->setFont(window->font());
            // Put the submenu where the plain entry was.
            QWidget *holder = owner.parent < 0 ? static_cast<QWidget *>(bar)
                                               : m_impl->items[static_cast<std::size_t>(owner.parent)].submenu;
            // The old entry marks the position, so the submenu must be inserted before it is
            // removed.
            holder->insertAction(owner.action, sub->menuAction());
            holder->removeAction(owner.action);
            delete owner.action;
            owner.action = sub->menuAction();
            owner.submenu = sub;
            open.push_back(last);
            continue;
        }
        if (text == ")") {
            // A surplus ")" is ignored.
            if (!open.empty())
                open.pop_back();
            continue;
        }
        Impl::Item item;
        item.text = text;
        item.parent = open.empty() ? -1 : open.back();
        const int number = static_cast<int>(m_impl->items.size());
        QWidget *holder = item.parent < 0 ? static_cast<QWidget *>(bar)
                                          : m_impl->items[static_cast<std::size_t>(item.parent)].submenu;
        item.action = new QAction(qs(text), holder);
        item.action->setObjectName(QStringLiteral("item%1").arg(number));
        holder->addAction(item.action);
        // The number is captured, not a reference to the item, since items may move in memory as
        // the vector grows.
        QObject::connect(item.action, &QAction::triggered, bar, [this, number] {
            Impl::Item &it = m_impl->items[static_cast<std::size_t>(number)];
            if (it.handler && !it.submenu)
                dispatchEvent([&] { it.handler(this, number); });
        });
        m_impl->items.push_back(std::move(item));
        last = number;
    }
}

// Defined here, where Impl is a complete type, as unique_ptr needs; the bar itself belongs to its
// parent window.
TMenu::~TMenu() = default;

void TMenu::ASSIGNEVENTS(int firstItem, std::vector<TOnMenuItem> handlers)
{
    // Handlers go to consecutive items from firstItem; with 4 items and firstItem 3, a second
    // handler is dropped.
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        const auto n = static_cast<std::size_t>(firstItem) + i;
        if (n < m_impl->items.size())
            m_impl->items[n].handler = std::move(handlers[i]);
    }
}

int TMenu::COUNT() const { return static_cast<int>(m_impl->items.size()); }
// A number out of range throws std::out_of_range through at(), here and in the queries below.
std::string TMenu::ITEMTEXT(int item) const { return m_impl->items.at(static_cast<std::size_t>(item)).text; }
int TMenu::ITEMPARENT(int item) const { return m_impl->items.at(static_cast<std::size_t>(item)).parent; }
bool TMenu::HASSUBMENU(int item) const { return m_impl->items.at(static_cast<std::size_t>(item)).submenu != nullptr; }
bool TMenu::HASHANDLER(int item) const
{
    return static_cast<bool>(m_impl->items.at(static_cast<std::size_t>(item)).handler);
}

void TMenu::CHOOSE(int item)
{
    Impl::Item &it = m_impl->items.at(static_cast<std::size_t>(item));
    if (it.submenu)
        return; // an item that drops a submenu only opens it
    if (it.handler)
        dispatchEvent([&] { it.handler(this, item); });
}

TMenu *NEWMENU(TControl *form, int firstCmd, const std::vector<std::string> &texts, TOnMenuItem onMenu)
{
    (void)firstCmd;
    auto *menu = newObj<TMenu>(form, texts);
    // Every item gets its own copy of the one handler, which tells them apart by the number it is
    // passed.
    if (onMenu)
        for (int i = 0; i < menu->COUNT(); ++i)
            menu->ASSIGNEVENTS(i, {onMenu});
    form->ADD2AUTOFREE(menu);
    return menu;
}
