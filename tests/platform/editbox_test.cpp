// The multi-line edit box speaks CR LF at its interface, whatever Qt keeps
// inside, and gives back every character the user's SQL text holds.
#include "platform/control_p.h"

#include "form/unit1.h"
#include "support/testsupport.h"

#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EditBox, StartTexts)
{
    FormSession s;
    EXPECT_EQ(s->SQLCMD->GETCAPTION(), "\r\n");
    EXPECT_EQ(s->SQLTEXT->GETCAPTION(), "Memo1\r\n");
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

} // namespace
