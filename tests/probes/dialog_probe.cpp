// Shows the real "Find" and "Save" dialogs and the program's message boxes,
// as the user gets them, and prints where each lies on the window's screen,
// in device pixels:
//   screen X Y W H          the screen's available geometry
//   dialog NAME X Y W H     the dialog's frame
//   button NAME TEXT X Y W H  each push button, on the screen
//   window NAME X Y W H     the main window's frame, before the box NAME
//   box NAME X Y W H        a message box's frame
// Given a folder, it also saves each dialog as it looks, NAME.png.
// The scale factor is read once, when Qt starts, so a test runs this as a
// child process with QT_SCALE_FACTOR set.
#include "form/unit1.h"
#include "platform/control_p.h"
#include "platform/longwork.h"
#include "platform/msgbox.h"
#include "platform/runloop.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

QString g_pictures; // where to save the dialogs' pictures; empty for none

void print(const char *what, const QString &name, const QRect &r, qreal scale)
{
    std::printf("%s %s %d %d %d %d\n", what, qPrintable(name), qRound(r.x() * scale), qRound(r.y() * scale),
                qRound(r.width() * scale), qRound(r.height() * scale));
}

// A message box that shows: the modal one, or the one shown inside a
// handler's work, which lets the rest of the window paint.
QWidget *shownDialog()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            return w;
    return nullptr;
}

// Once the box is up: its place and the window's, and then it is closed.
void measureBox(const std::string &name)
{
    QTimer::singleShot(0, [name] {
        QWidget *box = shownDialog();
        if (!box) {
            std::printf("no box %s\n", name.c_str());
            return;
        }
        const qreal scale = box->devicePixelRatioF();
        print("window", QString::fromStdString(name), qtWidget(FORM1->FORM)->frameGeometry(), scale);
        print("box", QString::fromStdString(name), box->frameGeometry(), scale);
        std::fflush(stdout);
        box->close();
    });
}

// Once the dialog is up: its place, its buttons', and then it is cancelled.
void measure(const char *name)
{
    QTimer::singleShot(0, [name] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog) {
            std::printf("no dialog %s\n", name);
            return;
        }
        const qreal scale = dialog->devicePixelRatioF();
        print("screen", QStringLiteral("-"), dialog->screen()->availableGeometry(), scale);
        print("dialog", QString::fromLatin1(name), dialog->frameGeometry(), scale);
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (!button->isVisible())
                continue;
            const QRect r(button->mapToGlobal(QPoint(0, 0)), button->size());
            QString text = button->text().remove(QLatin1Char('&'));
            print("button", QString::fromLatin1(name) + QLatin1Char(' ') + text.replace(QLatin1Char(' '), QLatin1Char('_')),
                  r, scale);
        }
        std::fflush(stdout);
        if (!g_pictures.isEmpty())
            dialog->grab().save(g_pictures + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
        dialog->close();
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        g_pictures = QString::fromLocal8Bit(argv[1]);
    TPlatform platform(argc, argv);
    NEWFORM1(FORM1, nullptr);
    FORM1->FORM->SETVISIBLE(true);
    measure("open");
    FORM1->ODLG->EXECUTE();
    measure("save");
    FORM1->OCMDDLG->EXECUTE();

    // The boxes that tell of a stop: its question, owned by the window, and
    // "The statement was stopped." without an owner, outside and inside a
    // handler's work, each wider than the window at the scale of 1. The
    // window in the middle of the screen, then at each edge, where a box
    // centred over it would hang over.
    QWidget *window = qtWidget(FORM1->FORM);
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    const QPoint places[] = {area.center() - QPoint(frame.width() / 2, frame.height() / 2),
                             QPoint(area.left(), area.top() + area.height() / 3),
                             QPoint(area.right() + 1 - frame.width(), area.bottom() + 1 - frame.height())};
    const char *const names[] = {"middle", "left", "right"};
    for (int i = 0; i < 3; ++i) {
        window->move(places[i]);
        QApplication::processEvents();
        const std::string name = names[i];
        measureBox(name + "-question");
        MESSAGEBOX(FORM1->FORM, kStopWriteQuestion, FORM1->FORM->GETCAPTION(),
                   MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_SETFOREGROUND);
        measureBox(name + "-unowned");
        reportStopped(false);
        measureBox(name + "-during-work");
        {
            const LongWork work;
            reportStopped(false);
        }
    }
    TControl *form = FORM1->FORM;
    TERMINATEEXECUTION(form);
    return 0;
}
