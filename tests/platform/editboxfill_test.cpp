// An edit box filled part by part with a large text: the same box as the
// whole text set at once gives, and a stop that puts the box back.
#include "platform/control_p.h"
#include "platform/editboxtext.h"

#include "form/unit1.h"
#include "support/testsupport.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <string>

namespace {

QPlainTextEdit *widgetOf(TControl *box) { return static_cast<QPlainTextEdit *>(qtWidget(box)); }

// The box's text of a file that "Save" wrote from text.
BoxText boxTextOf(const std::string &text)
{
    ScriptDecoder decoder;
    const std::string mark = text.starts_with(kByteOrderMark) ? std::string(kByteOrderMark) : std::string();
    decoder.feed(mark + text + "\r\n");
    return decoder.finish();
}

// What a user sees of the box and may do with it next.
struct Look {
    std::string text;
    int anchor;
    int position;
    int vertical;
    QPlainTextEdit::LineWrapMode mode;
    bool isModified;
    bool canUndo;
    bool operator==(const Look &) const = default;
};

Look lookOf(TControl *box)
{
    QPlainTextEdit *w = widgetOf(box);
    return {box->GETCAPTION(),
            w->textCursor().anchor(),
            w->textCursor().position(),
            w->verticalScrollBar()->value(),
            w->lineWrapMode(),
            w->document()->isModified(),
            w->document()->isUndoAvailable()};
}

// A filled box is the box that SETCAPTION makes of the same text: its text,
// the cursor at the start, scrolled to the top, the wrap mode its longest
// line calls for, nothing to undo.
TEST(EditBoxFill, FilledBoxIsTheBoxThatTheWholeTextMakes)
{
    std::string manyLines;
    for (int i = 0; manyLines.size() < (6u << 20); ++i)
        manyLines += "select " + std::to_string(i) + " -- \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\r\n";
    manyLines += "end";
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one line", "select 1"},
        {"blank lines at both ends", "\r\n\r\nselect 1\r\n\r\n"},
        {"a leading U+FEFF kept", "\xEF\xBB\xBFselect 1"},
        {"a line longer than the box wraps", "select '" + std::string(12000, 'w') + "'\r\nselect 2"},
        {"a line just short of it", std::string(10000, 'w')},
        {"tabs and characters beyond ASCII", "a\tb '\xE6\x97\xA5\xC2\xA0'"},
        {"more lines than one part holds", manyLines},
    };
    FormSession s;
    TControl *box = s->SQLCMD;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        box->SETCAPTION("typed\r\nbefore");
        widgetOf(box)->textCursor().insertText("more");
        box->SETCAPTION(c.text);
        const Look whole = lookOf(box);
        EXPECT_EQ(whole.text, c.text);

        box->SETCAPTION("typed\r\nbefore");
        widgetOf(box)->textCursor().insertText("more");
        fillEditBox(*box, boxTextOf(c.text));
        EXPECT_EQ(lookOf(box), whole);
    }
}

// A stop in the middle of the fill puts back the text, the selection, where
// the box was scrolled to, its wrap mode and whether it was changed.
TEST(EditBoxFill, StoppedFillPutsTheBoxBack)
{
    std::string before;
    for (int i = 0; i < 400; ++i)
        before += "select " + std::to_string(i) + " from a_table_of_the_user\r\n";
    before += std::string(11000, 'l');
    std::string large;
    for (int i = 0; large.size() < (3u << 20); ++i)
        large += "insert into t values (" + std::to_string(i) + ");\r\n";
    FormSession s;
    TControl *box = s->SQLCMD;
    box->SETCAPTION(before);
    QPlainTextEdit *w = widgetOf(box);
    QTextCursor selection(w->document());
    selection.setPosition(120);
    selection.setPosition(95, QTextCursor::KeepAnchor);
    w->setTextCursor(selection);
    w->textCursor().insertText("typed");
    selection = w->textCursor();
    selection.setPosition(selection.position() - 3, QTextCursor::KeepAnchor);
    w->setTextCursor(selection);
    w->verticalScrollBar()->setValue(150);
    FormSession::settle();
    const Look look = lookOf(box);
    ASSERT_EQ(look.mode, QPlainTextEdit::NoWrap); // the long last line
    ASSERT_NE(look.anchor, look.position);
    ASSERT_TRUE(look.isModified);

    requestStop();
    EXPECT_THROW(fillEditBox(*box, boxTextOf(large)), FillStopped);
    FormSession::settle();
    Look after = lookOf(box);
    EXPECT_FALSE(after.canUndo); // the box's undo history starts anew
    after.canUndo = look.canUndo;
    EXPECT_EQ(after, look);
    EXPECT_FALSE(pollLongWorkNow(-1, false));
}

} // namespace
