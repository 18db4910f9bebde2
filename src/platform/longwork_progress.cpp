// The progress line of long work: over the bottom of the panel in front, it
// tells how many rows have been read, or how long a statement has run, and
// that Esc stops it.
#include "platform/longwork_p.h"

#include "platform/control_p.h"
#include "platform/qtext_p.h"
#include "store/counttext.h"

#include <QLabel>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kProgressHeight = 18;

// Where the progress line stands: over the bottom of the panel in front, as
// far as the screen shows it, in the client area's coordinates.
QRect progressStrip(TControl *applet)
{
    QWidget *client = applet->impl()->client;
    const std::vector<TControl *> panels = applet->children();
    QRect area = client->rect();
    if (!panels.empty())
        area = qtWidget(panels.front())->geometry().intersected(client->rect());
    return QRect(area.left(), area.bottom() + 1 - kProgressHeight, area.width(), kProgressHeight);
}

} // namespace

// The line over the bottom of the panel in front.
void showProgress(QPointer<QLabel> &line, std::int64_t rowsSoFar, std::chrono::steady_clock::duration elapsed)
{
    TControl *applet = APPLET();
    if (!applet)
        return;
    QWidget *client = applet->impl()->client;
    if (!line) {
        auto *label = new QLabel(client);
        label->setObjectName(QStringLiteral("PROGRESS"));
        label->setTextFormat(Qt::PlainText);
        label->setAutoFillBackground(true);
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setIndent(3);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        label->setFont(client->font());
        label->setGeometry(progressStrip(applet));
        label->show();
        line = label;
    }
    line->raise();
    std::string text;
    if (rowsSoFar >= 0) {
        text = "Reading\u2026 " + withThousands(rowsSoFar) + (rowsSoFar == 1 ? " row" : " rows");
    } else {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        text = "Running\u2026 " + std::to_string(seconds) + " s";
    }
    line->setText(qs(text + " \u00B7 Esc stops"));
}

