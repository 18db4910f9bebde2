// The multi-line edit box speaks CR LF at its interface, whatever Qt keeps
// inside, and gives back every character the user's SQL text holds.
#include "platform/control_p.h"

#include "form/unit1.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(EditBox, StartTexts)
{
    FormSession s;
    EXPECT_EQ(s->SQLCMD->GETCAPTION(), "\r\n");
    EXPECT_EQ(s->SQLTEXT->GETCAPTION(), "Memo1\r\n");
}

// The SQL box starts with one line break. Until anything is typed or
// loaded, a tap below the first line or the focus from a key puts the caret
// at the start, so that a typed query begins the text; after that the caret
// goes where the tap puts it.
TEST(EditBox, AnUntouchedBoxTakesTheCaretAtItsStart)
{
    const QPoint secondLine(60, 30);
    struct Case {
        const char *name;
        std::function<void(TControl *, QPlainTextEdit *)> arrive;
    };
    const Case cases[] = {
        {"a tap below the first line", [&](TControl *, QPlainTextEdit *e) { QTest::mouseClick(e->viewport(), Qt::LeftButton, {}, secondLine); }},
        {"the focus from the Tab key", [](TControl *, QPlainTextEdit *e) { e->setFocus(Qt::TabFocusReason); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormSession s;
        s->PNLBROWSER->BRINGTOFRONT();
        auto *edit = static_cast<QPlainTextEdit *>(qtWidget(s->SQLCMD));
        c.arrive(s->SQLCMD, edit);
        FormSession::settle();
        EXPECT_EQ(edit->textCursor().position(), 0);
        QTest::keyClicks(edit, "select 1");
        EXPECT_EQ(s->SQLCMD->GETCAPTION(), "select 1\r\n");
        // Typed: a tap on the second line puts the caret there.
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, secondLine);
        EXPECT_EQ(edit->textCursor().position(), 9);
    }
    // Given a lone line break by the program later (a script loaded), the
    // box is no longer the one it started as.
    FormSession s;
    s->PNLBROWSER->BRINGTOFRONT();
    auto *edit = static_cast<QPlainTextEdit *>(qtWidget(s->SQLCMD));
    s->SQLCMD->SETCAPTION("\r\n");
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, secondLine);
    EXPECT_EQ(edit->textCursor().position(), 1);
}

TEST(EditBox, TextRoundTrip)
{
    struct Case {
        const char *name;
        std::string set;
        std::string expected;
    };
    const Case cases[] = {
        {"CR LF unchanged", "select 1;\r\nselect 2;", "select 1;\r\nselect 2;"},
        {"trailing and empty lines kept", "\r\na\r\n\r\n", "\r\na\r\n\r\n"},
        {"lone LF becomes CR LF", "a\nb\n", "a\r\nb\r\n"},
        {"mixed line ends", "a\r\nb\nc", "a\r\nb\r\nc"},
        {"tab kept", "select\t1;", "select\t1;"},
        {"non-ASCII kept", "select '\xC3\xA9t\xC3\xA9', '\xE6\xBC\xA2', '\xF0\x9F\x98\x80';",
         "select '\xC3\xA9t\xC3\xA9', '\xE6\xBC\xA2', '\xF0\x9F\x98\x80';"},
        {"no-break space kept", "select 'a\xC2\xA0" "b';", "select 'a\xC2\xA0" "b';"},
        {"empty", "", ""},
    };
    FormSession s(false);
    for (const auto &c : cases) {
        s->SQLCMD->SETCAPTION(c.set);
        EXPECT_EQ(s->SQLCMD->GETCAPTION(), c.expected) << c.name;
    }
}

TEST(EditBox, TypedLineBreaksReadAsCrLf)
{
    FormSession s;
    s->PNLBROWSER->BRINGTOFRONT(); // keys reach only the panel in front
    auto *edit = static_cast<QPlainTextEdit *>(qtWidget(s->SQLCMD));
    s->SQLCMD->SETCAPTION("");
    edit->setFocus();
    QTest::keyClicks(edit, "select 1;");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "x");
    // Shift+Enter puts a line break inside the paragraph; it is a line end too.
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(edit, "y");
    EXPECT_EQ(s->SQLCMD->GETCAPTION(), "select 1;\r\nx\r\ny");
}

// A wrapping box shows a text with a line of more than 10,000 characters
// unwrapped, and wraps again once no such line is left, whether the program
// set the text or the user typed, pasted, deleted or undid.
TEST(EditBox, WrapsAgainOnceNoLineIsTooLong)
{
    FormSession s;
    const std::string longest(10000, 'w'); // still wraps
    const std::string tooLong(10001, 'x');
    const std::string half(6000, 'h');
    constexpr int kDecides = 10000; // ms: a generous deadline for the box's look after a pause
    auto paste = [](QPlainTextEdit *edit, const std::string &text) {
        QApplication::clipboard()->setText(QString::fromStdString(text));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    };
    auto toEnd = [](QPlainTextEdit *edit) { QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier); };
    struct Case {
        const char *name;
        std::string set;
        std::function<void(QPlainTextEdit *)> userDoes;
        QPlainTextEdit::LineWrapMode mode;
        bool isAtOnce; // the mode holds before the window answers another event
        std::string text;
    };
    const Case cases[] = {
        {"a long line set: unwrapped", "select 1;\r\n" + tooLong, [](QPlainTextEdit *) {}, QPlainTextEdit::NoWrap,
         true, "select 1;\r\n" + tooLong},
        {"a line of the limit set: wrapped", longest, [](QPlainTextEdit *) {}, QPlainTextEdit::WidgetWidth, true,
         longest},
        {"a short text set after a long one: wrapped", tooLong,
         [&](QPlainTextEdit *) { s->SQLCMD->SETCAPTION("select 2;"); }, QPlainTextEdit::WidgetWidth, true,
         "select 2;"},
        {"all selected and a short text typed over the long line: wrapped again", tooLong,
         [](QPlainTextEdit *edit) {
             QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(edit, "select 1;");
         },
         QPlainTextEdit::WidgetWidth, false, "select 1;"},
        {"the long line deleted: wrapped again", "select 1;\r\n" + tooLong + "\r\nselect 2;",
         [](QPlainTextEdit *edit) {
             QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
             QTest::keyClick(edit, Qt::Key_Down);
             QTest::keyClick(edit, Qt::Key_End, Qt::ShiftModifier);
             QTest::keyClick(edit, Qt::Key_Delete);
         },
         QPlainTextEdit::WidgetWidth, false, "select 1;\r\n\r\nselect 2;"},
        {"the deletion undone: unwrapped again", "select 1;\r\n" + tooLong,
         [](QPlainTextEdit *edit) {
             QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(edit, Qt::Key_Delete);
             const auto wraps = [edit] { return edit->lineWrapMode() == QPlainTextEdit::WidgetWidth; };
             EXPECT_TRUE(QTest::qWaitFor(wraps, kDecides));
             QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
         },
         QPlainTextEdit::NoWrap, true, "select 1;\r\n" + tooLong},
        {"a short line typed beside a long one: still unwrapped", tooLong + "\r\nselect 1;",
         [&](QPlainTextEdit *edit) {
             toEnd(edit);
             QTest::keyClicks(edit, " -- more");
         },
         QPlainTextEdit::NoWrap, true, tooLong + "\r\nselect 1; -- more"},
        {"a line of the limit typed one longer: unwrapped", longest,
         [&](QPlainTextEdit *edit) {
             toEnd(edit);
             QTest::keyClicks(edit, "x");
         },
         QPlainTextEdit::NoWrap, true, longest + "x"},
        {"a long line pasted into a short text: unwrapped", "select 1;\r\n",
         [&](QPlainTextEdit *edit) {
             toEnd(edit);
             paste(edit, tooLong);
         },
         QPlainTextEdit::NoWrap, true, "select 1;\r\n" + tooLong},
        {"a line pasted onto the end of a line: unwrapped", half,
         [&](QPlainTextEdit *edit) {
             toEnd(edit);
             paste(edit, half);
         },
         QPlainTextEdit::NoWrap, true, half + half},
        {"a paste whose last line joins the line after it: unwrapped", half,
         [&](QPlainTextEdit *edit) {
             QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
             paste(edit, "x\n" + half);
         },
         QPlainTextEdit::NoWrap, true, "x\r\n" + half + half},
        {"a paste that breaks the line it goes into: still wrapped", half,
         [&](QPlainTextEdit *edit) {
             QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
             for (int i = 0; i < 3; ++i)
                 QTest::keyClick(edit, Qt::Key_Right);
             paste(edit, "a\n" + half + "\nb");
         },
         QPlainTextEdit::WidgetWidth, true, half.substr(0, 3) + "a\r\n" + half + "\r\nb" + half.substr(3)},
        {"short lines pasted over a long one: wrapped again", "select 1;\r\n" + tooLong,
         [&](QPlainTextEdit *edit) {
             QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
             paste(edit, "select 3;\nselect 4;");
         },
         QPlainTextEdit::WidgetWidth, false, "select 3;\r\nselect 4;"},
    };
    s->PNLBROWSER->BRINGTOFRONT(); // keys reach only the panel in front
    auto *edit = static_cast<QPlainTextEdit *>(qtWidget(s->SQLCMD));
    // The look over the whole text after the user's pause: its end is when
    // the box has decided.
    const auto *rewrap = edit->findChild<QTimer *>(QStringLiteral("velotabRewrap"));
    ASSERT_NE(rewrap, nullptr);
    const auto decided = [rewrap] { return !rewrap->isActive(); };
    edit->setFocus();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s->SQLCMD->SETCAPTION(c.set);
        ASSERT_TRUE(QTest::qWaitFor(decided, kDecides));
        c.userDoes(edit);
        if (c.isAtOnce) {
            EXPECT_EQ(edit->lineWrapMode(), c.mode);
        }
        ASSERT_TRUE(QTest::qWaitFor(decided, kDecides));
        EXPECT_EQ(edit->lineWrapMode(), c.mode);
        EXPECT_TRUE(s->SQLCMD->GETCAPTION() == c.text) << "the text is not what the user made of it";
    }
}

} // namespace
