// An edit box filled part by part with a large text: the same box as the
// whole text set at once gives, and a stop that puts the box back.
#include "platform/control_p.h"
#include "platform/editboxtext.h"

#include "form/unit1.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <algorithm>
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
    std::string shortLines; // more pieces than one, each ending on a block of 512 lines
    for (int i = 0; shortLines.size() < (3u << 20); ++i)
        shortLines += static_cast<char>('a' + i % 26) + std::string("\r\n");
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
        {"lines of one character", shortLines},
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

// A box filled with a large text holds several of its lines in one block of
// Qt's document; it still goes by lines as the user sees them. A line too
// long to wrap is one line, however long the block around it: an edit near
// a long line that is still short enough keeps the box wrapping, a paste
// that makes a line too long unwraps it, and a triple click selects one
// line with its line break.
TEST(EditBoxFill, ALargeFilledBoxGoesByLines)
{
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i) {
        text += "insert into t values (" + std::to_string(i) + ");\r\n";
        if (i == 200)
            text += "select '" + std::string(9000, 'w') + "'\r\n";
    }
    text += "end";
    FormSession s;
    TControl *box = s->SQLCMD;
    QPlainTextEdit *w = widgetOf(box);
    // Where a line of the text begins in the box, its CR LF one character.
    const auto startOf = [&](const std::string &line) {
        const std::size_t at = text.find(line);
        return static_cast<int>(at - static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\r')));
    };
    fillEditBox(*box, boxTextOf(text));
    ASSERT_EQ(box->GETCAPTION(), text);
    ASSERT_EQ(w->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    ASSERT_GT(w->document()->findBlock(startOf("insert into t values (200)")).length(), 10001)
        << "the long line shares its block";

    // A key typed on the line before the long one, in its block.
    QTextCursor cursor(w->document());
    cursor.setPosition(startOf("insert into t values (200)"));
    w->setTextCursor(cursor);
    QTest::keyClick(w, Qt::Key_X);
    FormSession::settle();
    EXPECT_EQ(w->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    struct Case {
        const char *name;
        std::size_t line; // the length of the line the paste makes
        QPlainTextEdit::LineWrapMode mode;
    };
    const Case cases[] = {
        {"a paste that leaves every line short enough", 10000, QPlainTextEdit::WidgetWidth},
        {"a paste that makes one line too long", 10001, QPlainTextEdit::NoWrap},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fillEditBox(*box, boxTextOf(text));
        cursor = QTextCursor(w->document());
        cursor.setPosition(5); // in the first short line
        w->setTextCursor(cursor);
        QMimeData data;
        data.setText(QString(static_cast<qsizetype>(c.line - 25), QLatin1Char('p'))); // into a line of 25
        w->insertPlainText(QString()); // the focus of the edit, as a key would
        QApplication::clipboard()->setMimeData(new QMimeData);
        QApplication::clipboard()->setText(data.text());
        w->paste();
        FormSession::settle();
        EXPECT_EQ(w->lineWrapMode(), c.mode);
    }

    // A triple click on the third line, the box in sight.
    s->PNLBROWSER->BRINGTOFRONT();
    fillEditBox(*box, boxTextOf(text));
    const int third = startOf("insert into t values (2)");
    const int fourth = startOf("insert into t values (3)");
    cursor = QTextCursor(w->document());
    cursor.setPosition(third + 4);
    w->setTextCursor(cursor);
    w->ensureCursorVisible();
    FormSession::settle();
    const QPoint at = w->cursorRect(cursor).center();
    QTest::mouseDClick(w->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(w->textCursor().selectionStart(), third);
    EXPECT_EQ(w->textCursor().selectionEnd(), fourth);
}

} // namespace
