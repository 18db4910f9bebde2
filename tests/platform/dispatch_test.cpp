// What a failure that escapes a handler does, how a button counts taps, and
// who frees what: the base object's reference count and auto-free list, and
// the release of the main window.
#include "platform/control_p.h"
#include "platform/runloop.h"

#include "form/unit1.h"
#include "support/testsupport.h"

#include <QAction>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct NotAStdException {};

TEST(Dispatch, FailureEscapingAHandlerIsShownAndTheProgramGoesOn)
{
    struct Case {
        const char *name;
        std::function<void()> fail;
        std::string text;
    };
    const Case cases[] = {
        {"runtime error", [] { throw std::runtime_error("no such table: t"); }, "no such table: t"},
        {"logic error", [] { throw std::out_of_range("list view: no cell 9,0"); }, "list view: no cell 9,0"},
        {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory: the action could not be finished."},
        {"not a standard exception", [] { throw NotAStdException(); }, "The action failed."},
    };
    for (const auto &c : cases) {
        FormSession s;
        ScriptedAnswerer dialogs;
        int calls = 0;
        s->BUTTON6->SETONCLICK([&](TOBJ *) {
            if (++calls == 1)
                c.fail();
        });
        FormSession::click(s->BUTTON6);
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.name;
        EXPECT_EQ(dialogs.boxes[0].text, c.text) << c.name;
        EXPECT_EQ(dialogs.boxes[0].title, "Velotab Browser ") << c.name;
        EXPECT_EQ(dialogs.boxes[0].flags & MB_ICONMASK, MB_ICONWARNING) << c.name;
        EXPECT_EQ(dialogs.boxes[0].flags & MB_BUTTONMASK, MB_OK) << c.name;

        // The program still runs: a later tap reaches the handler, the menu works.
        FormSession::click(s->BUTTON6);
        EXPECT_EQ(calls, 2) << c.name;
        s->MAINMENU1->CHOOSE(N2);
        EXPECT_EQ(s.topPanel(), s->PNLCONN) << c.name;
        EXPECT_EQ(dialogs.boxes.size(), 1u) << c.name;
    }
}

TEST(Dispatch, FailuresOfMenuShowAndListHandlersAreCaughtToo)
{
    FormSession s;
    ScriptedAnswerer dialogs;
    s->MAINMENU1->ASSIGNEVENTS(N6, {[](TMenu *, int) { throw std::runtime_error("from the menu"); }});
    s->MAINMENU1->CHOOSE(N6);
    s->FORM->SETONSHOW([](TOBJ *) { throw std::runtime_error("from the show"); });
    s->FORM->SETVISIBLE(false);
    s->FORM->SETVISIBLE(true);
    s->LISTDATA->SETONMOUSEDBLCLK([](TControl *, const TMouseEventData &) { throw std::runtime_error("from the list"); });
    QTest::mouseDClick(static_cast<QTableView *>(qtWidget(s->LISTDATA))->viewport(), Qt::LeftButton);
    FormSession::settle();
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[0].text, "from the menu");
    EXPECT_EQ(dialogs.boxes[1].text, "from the show");
    EXPECT_EQ(dialogs.boxes[2].text, "from the list");
}

TEST(Button, DoubleTapGivesTwoClicks)
{
    FormSession s;
    s->PNLTABLE->BRINGTOFRONT();
    int clicks = 0;
    s->BUTTON6->SETONCLICK([&](TOBJ *) { ++clicks; });
    // Through the window, as the system delivers a double tap: press,
    // release, press (which Qt also reports as a double click), release.
    QWidget *b = qtWidget(s->BUTTON6);
    QWidget *window = b->window();
    const QPoint at = b->mapTo(window, b->rect().center());
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at);
    FormSession::settle();
    EXPECT_EQ(clicks, 2);
    // A press that leaves the button before release is no click.
    QTest::mousePress(b, Qt::LeftButton);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(b->width() + 20, b->height() + 20));
    EXPECT_EQ(clicks, 2);
}

// An object that writes its number into a log when it is freed.
class Counted : public TOBJ {
public:
    Counted(std::vector<int> &log, int id) : m_log(log), m_id(id) {}
    ~Counted() override { m_log.push_back(m_id); }

private:
    std::vector<int> &m_log;
    int m_id;
};

TEST(TObj, AutoFreeListFreesNewestFirstThenTheOwner)
{
    std::vector<int> log;
    auto *owner = newObj<Counted>(log, 0);
    for (int id : {1, 2, 3})
        owner->ADD2AUTOFREE(newObj<Counted>(log, id));
    owner->ADD2AUTOFREE(nullptr); // ignored
    owner->FREE();
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1, 0}));
}

TEST(TObj, ReferencesPutOffTheFree)
{
    struct Case {
        const char *name;
        std::function<void(TOBJ *)> steps;
        bool isFreed;
    };
    const Case cases[] = {
        {"FREE without references frees at once", [](TOBJ *o) { o->FREE(); }, true},
        {"FREE while referenced waits", [](TOBJ *o) { o->REFINC(); o->FREE(); }, false},
        {"the last REFDEC after FREE frees", [](TOBJ *o) { o->REFINC(); o->FREE(); o->REFDEC(); }, true},
        {"two references: one REFDEC is not enough",
         [](TOBJ *o) { o->REFINC(); o->REFINC(); o->FREE(); o->REFDEC(); }, false},
        {"two references, both given back", [](TOBJ *o) { o->REFINC(); o->REFINC(); o->FREE(); o->REFDEC(); o->REFDEC(); }, true},
        {"REFDEC without FREE keeps the object", [](TOBJ *o) { o->REFINC(); o->REFDEC(); }, false},
        {"a stray REFDEC does not go below zero", [](TOBJ *o) { o->REFDEC(); o->REFINC(); o->FREE(); }, false},
    };
    for (const auto &c : cases) {
        std::vector<int> log;
        auto *obj = newObj<Counted>(log, 7);
        c.steps(obj);
        EXPECT_EQ(log.size() == 1, c.isFreed) << c.name;
        // Give everything back: the object is freed exactly once.
        while (log.empty() && obj->REFCOUNT() > 0)
            obj->REFDEC();
        if (log.empty())
            obj->FREE();
        EXPECT_EQ(log.size(), 1u) << c.name;
    }
}

TEST(TObj, AnOwnerFreesAReferencedObjectOnlyWhenItIsGivenBack)
{
    std::vector<int> log;
    auto *owner = newObj<Counted>(log, 0);
    auto *held = newObj<Counted>(log, 1);
    owner->ADD2AUTOFREE(held);
    held->REFINC();
    owner->FREE();
    EXPECT_EQ(log, std::vector<int>{0});
    held->REFDEC();
    EXPECT_EQ(log, (std::vector<int>{0, 1}));
}

TEST(TObj, ReleasingTheMainWindowFreesTheFormObjectAndWhatItOwns)
{
    ScriptedAnswerer dialogs;
    std::vector<int> log;
    TFORM1 *form = nullptr;
    NEWFORM1(form, nullptr);
    // Each object of the main window's list frees what it owns with it.
    form->ADD2AUTOFREE(newObj<Counted>(log, 1));
    form->MAINMENU1->ADD2AUTOFREE(newObj<Counted>(log, 2));
    form->ODLG->ADD2AUTOFREE(newObj<Counted>(log, 3));
    form->IMAGELIST1->ADD2AUTOFREE(newObj<Counted>(log, 4));
    form->OCMDDLG->ADD2AUTOFREE(newObj<Counted>(log, 5));
    form->FORM->ADD2AUTOFREE(newObj<Counted>(log, 6));
    QPointer<QWidget> window = qtWidget(form->FORM);
    QPointer<QWidget> list = qtWidget(form->LISTDATA);
    EXPECT_EQ(APPLET(), form->FORM);

    TControl *handle = form->FORM;
    TERMINATEEXECUTION(handle);
    EXPECT_EQ(handle, nullptr);
    // Newest first: what was entered last, then the script dialog, the
    // image list, the database dialog, the menu and the form object.
    EXPECT_EQ(log, (std::vector<int>{6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(list.isNull());
    EXPECT_EQ(APPLET(), nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
