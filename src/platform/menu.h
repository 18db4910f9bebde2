// The menu bar at the bottom of the main window, built from a list of texts.
#pragma once

#include "platform/tobj.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TControl;
class TMenu;

using TOnMenuItem = std::function<void(TMenu *sender, int item)>;

class TMenu : public TOBJ {
public:
    class Impl;
    TMenu(TControl *form, std::vector<std::string> texts);
    ~TMenu() override;

    // Binds handlers to the items from firstItem on, one each, in order.
    void ASSIGNEVENTS(int firstItem, std::vector<TOnMenuItem> handlers);
    int COUNT() const;
    std::string ITEMTEXT(int item) const;
    int ITEMPARENT(int item) const;         // -1 for an item of the bar itself
    bool HASSUBMENU(int item) const;
    bool HASHANDLER(int item) const;
    // Chooses an item as the user would: runs its handler through the
    // platform's dispatch.
    void CHOOSE(int item);
    Impl *impl() const { return m_impl.get(); }

private:
    std::unique_ptr<Impl> m_impl;
};

// texts: "(" opens the submenu of the item before it, ")" closes it, an empty
// text ends the list. Items are numbered from 0 in list order, brackets not
// counted. The menu is entered in the form's auto-free list.
TMenu *NEWMENU(TControl *form, int firstCmd, const std::vector<std::string> &texts, TOnMenuItem onMenu);
