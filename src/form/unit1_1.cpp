// NEWFORM1: the whole layout — every control with its parent, text, position,
// size, colours, font and options — and every binding of a handler.
#include "form/unit1.h"

#include "data/sqlversion.h"
#include "platform/constants.h"
#include "platform/control.h"
#include "platform/filedialog.h"
#include "platform/filedrop.h"
#include "platform/menu.h"
#include "platform/platforminfo.h"

#ifndef VELOTAB_VERSION
#define VELOTAB_VERSION "1.0.0"
#endif

TFORM1 *FORM1 = nullptr;

namespace {

constexpr unsigned kDialogOptions = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;

// A panel: the same place and size for all five, 3-D look off, white.
TControl *panel(TControl *form, const char *name)
{
    TControl *p = NEWPANEL(form, TEdgeStyle::esNone);
    p->SETNAME(name)->SETPOSITION(0, 0)->SETSIZE(236, 277)->SETCTL3D(false)->SETCTLCOLOR(clWhite);
    return p;
}

TControl *button(TControl *parent, const char *name, const char *caption, int left, int top, int width, int height)
{
    return NEWBUTTON(parent, caption)->SETNAME(name)->SETPOSITION(left, top)->SETSIZE(width, height);
}

// Label notes of the layout table.
enum LabelNote : unsigned { kWrap = 1, kBold = 2, kRed = 4, kCentre = 8 };

TControl *label(TControl *parent, const char *name, const std::string &caption, int left, int top, int width,
                int height, unsigned notes)
{
    TControl *l = NEWLABEL(parent, caption)->SETNAME(name)->SETPOSITION(left, top)->SETSIZE(width, height);
    if (notes & kWrap)
        l->MAKEWORDWRAP();
    if (notes & kCentre)
        l->SETTEXTALIGN(TTextAlign::taCenter);
    if (notes & kBold)
        l->SETFONTSTYLE(fsBold);
    if (notes & kRed)
        l->SETFONTCOLOR(clRed);
    return l;
}

TControl *listView(TControl *parent, const char *name, int left, int top, int width, int height)
{
    TControl *l = NEWLISTVIEW(parent, TListViewStyle::lvsDetail, lvoGridLines | lvoRowSelect, nullptr, nullptr,
                              nullptr);
    l->SETCTLCOLOR(clWindow); // the window background, right after creation
    return l->SETNAME(name)->SETPOSITION(left, top)->SETSIZE(width, height);
}

TControl *editBox(TControl *parent, const char *name, const char *text, int left, int top, int width, int height)
{
    TControl *e = NEWEDITBOX(parent, eoNoHScroll | eoMultiline);
    return e->SETNAME(name)->SETPOSITION(left, top)->SETSIZE(width, height)->SETCAPTION(text);
}

} // namespace

void NEWFORM1(TFORM1 *&result, TControl *APARENT)
{
    // 1. The form object, stored at once.
    result = newObj<TFORM1>();
    TFORM1 *f = result;

    // 2. The main window, the application's main window, owning the form object.
    f->FORM = NEWFORM(APARENT, "Velotab Browser ");
    f->FORM->SETNAME("FORM");
    SETAPPLET(f->FORM);
    f->FORM->ADD2AUTOFREE(f);

    // 3. Main window settings.
    f->FORM->SETCTL3D(false);
    f->FORM->SETCURSOR(CURSORLOAD(IDC_ARROW));
    f->FORM->SETCTLCOLOR(clWhite);
    f->FORM->SETFONTHEIGHT(13);
    f->FORM->SETFONTNAME("tahoma");
    f->FORM->SETONSHOW([f](TOBJ *s) { f->KOLFORM1SHOW(s); });

    // 4. The menu, then its handlers for items 1 to 6.
    f->MAINMENU1 = NEWMENU(f->FORM, 0,
                           {"Tools", "(", "Connection", "Table Browser", "SQL Browser", "Quit", ")", "About ", "(",
                            "This ...", ")", ""},
                           nullptr);
    f->MAINMENU1->ASSIGNEVENTS(N2, {[f](TMenu *s, int i) { f->N2MENU(s, i); }});
    f->MAINMENU1->ASSIGNEVENTS(N3, {[f](TMenu *s, int i) { f->N3MENU(s, i); }});
    f->MAINMENU1->ASSIGNEVENTS(N4, {[f](TMenu *s, int i) { f->N4MENU(s, i); }});
    f->MAINMENU1->ASSIGNEVENTS(N7, {[f](TMenu *s, int i) { f->N7MENU(s, i); }});
    f->MAINMENU1->ASSIGNEVENTS(N5, {[f](TMenu *s, int i) { f->N5MENU(s, i); }});
    f->MAINMENU1->ASSIGNEVENTS(N6, {[f](TMenu *s, int i) { f->N6MENU(s, i); }});

    // 5. The database dialog.
    f->ODLG = NEWOPENSAVEDIALOG("Search SQLite3 Database", "", kDialogOptions);
    f->ODLG->Filter = "SQLite3 datafile|*.db3|All Files|*.*";
    f->FORM->ADD2AUTOFREE(f->ODLG);

    // 6. The image list, which enters itself in the main window's auto-free list.
    f->IMAGELIST1 = NEWIMAGELIST(f->FORM);

    // 7. The script dialog; its title is set before each use.
    f->OCMDDLG = NEWOPENSAVEDIALOG("", "", kDialogOptions);
    f->OCMDDLG->Filter = "SQL script|*.sql|All Files|*.*";
    f->FORM->ADD2AUTOFREE(f->OCMDDLG);

    // 8. The panels and their children, in creation order.
    f->PNLBROW = panel(f->FORM, "PNLBROW");
    f->BUTTON10 = button(f->PNLBROW, "BUTTON10", "Close", 172, 242, 58, 22);
    f->LISTBROW = listView(f->PNLBROW, "LISTBROW", 5, 8, 225, 232);

    f->PNLBROWSER = panel(f->FORM, "PNLBROWSER");
    f->SQLCMD = editBox(f->PNLBROWSER, "SQLCMD", "\r\n", 3, 8, 224, 50);
    f->BUTTON2 = button(f->PNLBROWSER, "BUTTON2", "Run", 112, 60, 58, 22);
    f->BUTTON3 = button(f->PNLBROWSER, "BUTTON3", "Detail", 171, 60, 58, 22);
    f->BUTTON4 = button(f->PNLBROWSER, "BUTTON4", "Save", 0, 60, 58, 22);
    f->BUTTON5 = button(f->PNLBROWSER, "BUTTON5", "Load", 58, 60, 58, 22);
    f->LISTDATA = listView(f->PNLBROWSER, "LISTDATA", 4, 86, 225, 178);

    f->PNLCONN = panel(f->FORM, "PNLCONN");
    f->LABEL1 = label(f->PNLCONN, "LABEL1", "Database Location", 14, 14, 104, 14, kBold);
    f->LBLDBLOC = label(f->PNLCONN, "LBLDBLOC", "No Database Attached", 14, 38, 216, 40, kWrap | kBold | kRed);
    f->LBLDBLOC1 = label(f->PNLCONN, "LBLDBLOC1", "Status = Not Connected", 16, 89, 216, 17, kWrap | kBold | kRed);
    f->LBLDBLOC2 = label(f->PNLCONN, "LBLDBLOC2", "Size = 0 kB", 16, 109, 216, 17, kWrap | kBold | kRed);
    f->LBLDBLOC6 = label(f->PNLCONN, "LBLDBLOC6", "Tabel = 0", 16, 128, 216, 17, kWrap | kBold | kRed);
    f->LBLDBLOC7 = label(f->PNLCONN, "LBLDBLOC7", "View = 0", 16, 148, 216, 17, kWrap | kBold | kRed);
    // No width set: the platform's default control width of 64.
    f->BUTTON1 = NEWBUTTON(f->PNLCONN, "Find")->SETNAME("BUTTON1")->SETPOSITION(141, 9)->SETSIZE(0, 22);

    f->PNLME = panel(f->FORM, "PNLME");
    f->LBLDBLOC10 = label(f->PNLME, "LBLDBLOC10", "A browser and query tool for SQLite 3 database files", 8, 48, 216,
                          32, kWrap | kRed | kCentre);
    f->LBLDBLOC3 = label(f->PNLME, "LBLDBLOC3", std::string("Velotab Browser ") + VELOTAB_VERSION, 11, 32, 216, 16,
                         kWrap | kBold | kRed | kCentre);
    f->LBLDBLOC4 = label(f->PNLME, "LBLDBLOC4", "Made by the Velotab Browser developers", 8, 192, 216, 31,
                         kWrap | kBold | kRed | kCentre);
    f->LBLDBLOC5 = label(f->PNLME, "LBLDBLOC5", "Built on Qt " + qtVersionText() + " and SQLite " + sqliteVersionText(),
                         8, 222, 216, 32, kWrap | kBold | kRed | kCentre);
    f->LBLDBLOC8 = label(f->PNLME, "LBLDBLOC8", "This Software is Freeware", 5, 88, 216, 16,
                         kWrap | kBold | kRed | kCentre);
    f->LBLDBLOC9 = label(f->PNLME, "LBLDBLOC9", "Use at your own risk", 5, 104, 216, 16, kWrap | kBold | kRed | kCentre);
    f->IMAGESHOW1 = NEWIMAGESHOW(f->PNLME, f->IMAGELIST1, 0);
    f->IMAGESHOW1->SETNAME("IMAGESHOW1")->SETALIGN(TControlAlign::caClient)->SETCTL3D(false)->SETHASBORDER(true);

    f->PNLTABLE = panel(f->FORM, "PNLTABLE");
    f->SQLTEXT = editBox(f->PNLTABLE, "SQLTEXT", "Memo1\r\n", 6, 148, 224, 118);
    f->BUTTON6 = button(f->PNLTABLE, "BUTTON6", "Apply", 176, 123, 58, 22);
    f->BUTTON7 = button(f->PNLTABLE, "BUTTON7", "List", 119, 123, 58, 22);
    f->BUTTON8 = button(f->PNLTABLE, "BUTTON8", "Field(s)", 5, 123, 58, 22);
    f->BUTTON9 = button(f->PNLTABLE, "BUTTON9", "SQL", 63, 123, 58, 22);
    f->LISTDETIL = listView(f->PNLTABLE, "LISTDETIL", 6, 148, 225, 119);
    f->LISTTBL = listView(f->PNLTABLE, "LISTTBL", 5, 8, 225, 112);

    // 9.
    f->BUTTON1->SETONCLICK([f](TOBJ *s) { f->BUTTON1CLICK(s); });

    // 10. The main window owns both dialogs; its handle creates its windows, hidden.
    f->ODLG->WndOwner = f->FORM;
    f->OCMDDLG->WndOwner = f->FORM;
    f->FORM->GETWINDOWHANDLE();

    // 11. The remaining colours and bindings, in this order. "Apply" has an
    // action of ours: it reads the open database's list and counts again.
    f->PNLCONN->SETONCLICK([f](TOBJ *s) { f->PNLCONNCLICK(s); });
    f->SQLCMD->SETCTLCOLOR(clWindow);
    f->SQLTEXT->SETCTLCOLOR(clWindow);
    f->BUTTON10->SETONCLICK([f](TOBJ *s) { f->BUTTON10CLICK(s); });
    f->BUTTON2->SETONCLICK([f](TOBJ *s) { f->BUTTON2CLICK(s); });
    f->BUTTON3->SETONCLICK([f](TOBJ *s) { f->BUTTON3CLICK(s); });
    f->BUTTON4->SETONCLICK([f](TOBJ *s) { f->BUTTON4CLICK(s); });
    f->BUTTON5->SETONCLICK([f](TOBJ *s) { f->BUTTON5CLICK(s); });
    f->BUTTON7->SETONCLICK([f](TOBJ *s) { f->BUTTON7CLICK(s); });
    f->BUTTON8->SETONCLICK([f](TOBJ *s) { f->BUTTON8CLICK(s); });
    f->BUTTON9->SETONCLICK([f](TOBJ *s) { f->BUTTON9CLICK(s); });
    f->LISTBROW->SETONCLICK([f](TOBJ *s) { f->LISTTBLCLICK(s); });
    f->LISTDATA->SETONMOUSEDBLCLK([f](TControl *s, const TMouseEventData &m) { f->LISTDATAMOUSEDBLCLK(s, m); });
    f->LISTDETIL->SETONCLICK([f](TOBJ *s) { f->LISTTBLCLICK(s); });
    f->LISTTBL->SETONCLICK([f](TOBJ *s) { f->LISTTBLCLICK(s); });
    f->BUTTON6->SETONCLICK([f](TOBJ *s) { f->BUTTON6CLICK(s); });
    // A database file dropped onto the window opens as "Find" would open it.
    setFileDropHandler(f->FORM, [f](const std::string &path) { f->openGivenFile(path); });
}
