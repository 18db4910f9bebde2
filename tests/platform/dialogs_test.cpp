// The real message box: its buttons, the default one and what Enter and Esc
// answer, for each kind of box the program asks.
#include "platform/constants.h"
#include "platform/dialoghost.h"
#include "platform/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct BoxCase {
    const char *name;
    unsigned flags;
    std::vector<std::string> buttons; // their texts, in order
    const char *defaultButton;
    // Enter presses the default button, so MB_DEFBUTTON2 on a Yes/No box moves this from IDYES to
    // IDNO.
    int onEnter;
    // A box without Cancel still answers Esc: IDOK for OK alone, IDNO for Yes/No.
    int onEsc;
};

const BoxCase kBoxes[] = {
    {"Ok", MB_OK, {"OK"}, "OK", IDOK, IDOK},
    {"OkCancel", MB_OKCANCEL, {"OK", "Cancel"}, "OK", IDOK, IDCANCEL},
    {"YesNo", MB_YESNO, {"Yes", "No"}, "Yes", IDYES, IDNO},
    // The question before a write is stopped: No unless the user means Yes.
    {"YesNoWithNoTheDefault", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION, {"Yes", "No"}, "No", IDNO, IDNO},
};

class RealMessageBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(RealMessageBox, ButtonsAndAnswers)
{
    const BoxCase &c = GetParam();
    DialogAnswerer *previous = dialogAnswerer();
    // With no answerer set, MESSAGEBOX shows a real QMessageBox that the test can inspect.
    setDialogAnswerer(nullptr);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Esc");
        std::vector<std::string> buttons;
        std::string defaultButton;
        // Queued before MESSAGEBOX blocks, this runs inside the box's own event loop; queued after
        // the call, it would come too late to press a key.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // Qt marks a shortcut letter with an ampersand, so "&Yes" is compared as "Yes".
            for (QAbstractButton *b : box->buttons())
                buttons.push_back(b->text().remove(QLatin1Char('&')).toStdString());
            if (box->defaultButton())
                defaultButton = box->defaultButton()->text().remove(QLatin1Char('&')).toStdString();
            // The key comes last because it closes the box and lets MESSAGEBOX return.
            QTest::keyClick(box, key);
        });
        const int answer = MESSAGEBOX(nullptr, "question", "title", c.flags);
        // Both lists are sorted, so the comparison covers which buttons exist, not their
        // placement.
        std::sort(buttons.begin(), buttons.end());
        std::vector<std::string> expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(buttons, expected);
        EXPECT_EQ(defaultButton, c.defaultButton);
        EXPECT_EQ(answer, key == Qt::Key_Return ? c.onEnter : c.onEsc);
    }
    setDialogAnswerer(previous);
}

// Row names become test name suffixes, where GoogleTest allows no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, RealMessageBox, ::testing::ValuesIn(kBoxes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
