// Shows the real "Find" and "Save" dialogs, as the user gets them, and prints
// where each lies on the window's screen, in device pixels:
//   screen X Y W H          the screen's available geometry
//   dialog NAME X Y W H     the dialog's frame
//   button NAME TEXT X Y W H  each push button, on the screen
// Given a folder, it also saves each dialog as it looks, NAME.png.
// The scale factor is read once, when Qt starts, so a test runs this as a
// child process with QT_SCALE_FACTOR set.
#include "form/unit1.h"
#include "platform/runloop.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QString g_pictures; // where to save the dialogs' pictures; empty for none

void print(const char *what, const QString &name, const QRect &r, qreal scale)
{
    std::printf("%s %s %d %d %d %d\n", what, qPrintable(name), qRound(r.x() * scale), qRound(r.y() * scale),
                qRound(r.width() * scale), qRound(r.height() * scale));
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
    TControl *form = FORM1->FORM;
    TERMINATEEXECUTION(form);
    return 0;
}
