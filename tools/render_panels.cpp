// Renders each panel of the main window, with the menu bar, to PNG files —
// offscreen, through the real form and its handlers.
//
//   velotab-render-panels OUTDIR [DATABASE [TABLE]]
//
// Without a database it draws the five panels as they start. With one it opens
// it through "Find" (a scripted answer) and draws the summary, the table list,
// the records, columns and CREATE text of TABLE (the first table when not
// given), a query's result and a record's detail.
#include "data/globals.h"
#include "form/unit1.h"
#include "platform/control_p.h"
#include "platform/dialoghost.h"
#include "platform/runloop.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Answers : public DialogAnswerer {
public:
    std::string path;
    int messageBox(const MessageBoxCall &call) override
    {
        std::fprintf(stderr, "message box: %s\n", call.text.c_str());
        return IDOK;
    }
    std::optional<std::string> fileDialog(const FileDialogCall &) override { return path; }
};

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

bool snap(TFORM1 *f, const std::string &dir, const char *name)
{
    settle();
    const std::string file = dir + "/" + name + ".png";
    const bool ok = qtWidget(f->FORM)->grab().save(QString::fromStdString(file));
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.c_str());
    return ok;
}

void select(TControl *list, int row)
{
    settle();
    list->LVSETITEMSTATE(row, LVIS_SELECTED, LVIS_SELECTED);
    settle();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [DATABASE [TABLE]]\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TPlatform platform(argc, argv);
    const std::string dir = argv[1];
    Answers answers;
    setDialogAnswerer(&answers);

    NEWFORM1(FORM1, nullptr);
    TFORM1 *f = FORM1;
    f->FORM->SETVISIBLE(true);
    bool ok = snap(f, dir, "about");

    if (argc < 3) {
        f->N2MENU(f->MAINMENU1, N2);
        ok &= snap(f, dir, "connection");
        f->PNLTABLE->BRINGTOFRONT();
        ok &= snap(f, dir, "tablebrowser");
        f->PNLBROWSER->BRINGTOFRONT();
        ok &= snap(f, dir, "sqlbrowser");
        f->PNLBROW->BRINGTOFRONT();
        ok &= snap(f, dir, "viewer");
    } else {
        answers.path = argv[2];
        f->N2MENU(f->MAINMENU1, N2);
        f->BUTTON1CLICK(f->BUTTON1);
        ok &= snap(f, dir, "connection");
        f->N3MENU(f->MAINMENU1, N3);
        int row = 0;
        const std::string wanted = argc > 3 ? argv[3] : std::string();
        for (int r = 0; r < f->LISTTBL->LVCOUNT(); ++r) {
            const std::string name = f->LISTTBL->LVGETITEMTEXT(r, 0);
            if (wanted.empty() ? f->LISTTBL->LVGETITEMTEXT(r, 1) == "table" : name == wanted) {
                row = r;
                break;
            }
        }
        select(f->LISTTBL, row);
        const std::string table = f->LISTTBL->LVCOUNT() ? f->LISTTBL->LVGETITEMTEXT(row, 0) : std::string();
        ok &= snap(f, dir, "tablebrowser");
        f->BUTTON8CLICK(f->BUTTON8);
        ok &= snap(f, dir, "fields");
        f->BUTTON9CLICK(f->BUTTON9);
        ok &= snap(f, dir, "sql");
        f->BUTTON7CLICK(f->BUTTON7);
        ok &= snap(f, dir, "viewer");
        f->BUTTON10CLICK(f->BUTTON10);
        f->N4MENU(f->MAINMENU1, N4);
        std::string quoted = "\"";
        for (char c : table) {
            if (c == '"')
                quoted += '"';
            quoted += c;
        }
        quoted += '"';
        f->SQLCMD->SETCAPTION("select * from " + quoted);
        f->BUTTON2CLICK(f->BUTTON2);
        select(f->LISTDATA, f->LISTDATA->LVCOUNT() > 1 ? 1 : 0);
        ok &= snap(f, dir, "sqlbrowser");
        f->BUTTON3CLICK(f->BUTTON3);
        ok &= snap(f, dir, "detail");
    }
    TControl *window = f->FORM;
    window->FREE();
    releaseDataAccess();
    setDialogAnswerer(nullptr);
    return ok ? 0 : 1;
}
