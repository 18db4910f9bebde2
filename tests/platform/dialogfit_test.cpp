// The file dialogs at a large QT_SCALE_FACTOR on a small screen: each must
// lie within the screen's work area with its buttons, where Qt's own size
// would put Open and Cancel beyond the edge. A message box wider than the
// window lies centred over it, and on the screen where the window is at its
// edge. The scale is read when Qt starts, so a probe shows the real dialogs
// in a child process, on an offscreen screen of the size each case names.
#include "support/testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Probe {
    QRect screen;
    std::vector<std::pair<std::string, QRect>> dialogs;
    std::vector<std::pair<std::string, QRect>> buttons;
    std::vector<std::pair<std::string, QRect>> windows; // the main window's frame before each box
    std::vector<std::pair<std::string, QRect>> boxes;
};

std::string text(const QRect &r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + " x " +
           std::to_string(r.height());
}

Probe probe(const TempDir &dir, int scale, int width, int height)
{
    const std::string config = dir.file("screen.json");
    writeFile(config, "{\"screens\":[{\"name\":\"small\",\"x\":0,\"y\":0,\"width\":" + std::to_string(width) +
                          ",\"height\":" + std::to_string(height) +
                          ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + QString::fromStdString(config));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(VELOTAB_DIALOG_PROBE), {});
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    Probe out;
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() < 6)
            continue;
        const int n = static_cast<int>(f.size());
        const QRect r(f[n - 4].toInt(), f[n - 3].toInt(), f[n - 2].toInt(), f[n - 1].toInt());
        const std::string name = f.mid(1, n - 5).join(QLatin1Char(' ')).toStdString();
        if (f[0] == QLatin1String("screen"))
            out.screen = r;
        else if (f[0] == QLatin1String("dialog"))
            out.dialogs.emplace_back(name, r);
        else if (f[0] == QLatin1String("button"))
            out.buttons.emplace_back(name, r);
        else if (f[0] == QLatin1String("window"))
            out.windows.emplace_back(name, r);
        else if (f[0] == QLatin1String("box"))
            out.boxes.emplace_back(name, r);
    }
    return out;
}

} // namespace

TEST(FileDialogs, FitTheScreenAtEveryScale)
{
    struct Case {
        int scale, width, height;
    };
    const Case cases[] = {{1, 1024, 768}, {2, 1024, 768}, {2, 800, 600}, {3, 1280, 800}, {4, 1024, 768}};
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + " on " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        const Probe p = probe(dir, c.scale, c.width, c.height);
        // Device pixels come back through logical ones: a scale of 3 rounds.
        EXPECT_LE(std::abs(p.screen.width() - c.width), c.scale);
        EXPECT_LE(std::abs(p.screen.height() - c.height), c.scale);
        ASSERT_EQ(p.dialogs.size(), 2u) << "Find's dialog and the script dialog";
        for (const auto &[name, rect] : p.dialogs)
            EXPECT_TRUE(p.screen.contains(rect)) << name << " at " << rect.x() << "," << rect.y() << " "
                                                 << rect.width() << " x " << rect.height();
        int cancels = 0;
        for (const auto &[name, rect] : p.buttons) {
            EXPECT_TRUE(p.screen.contains(rect)) << name << " at " << rect.x() << "," << rect.y();
            EXPECT_GT(rect.width(), 0);
            cancels += name.ends_with("Cancel");
        }
        EXPECT_EQ(cancels, 2);

        // Each box: the stop question, owned by the window, and the news of
        // the stop, without an owner, and shown inside a handler's work; the
        // window in the middle of the screen and at its left and right edges.
        ASSERT_EQ(p.boxes.size(), 9u);
        ASSERT_EQ(p.windows.size(), p.boxes.size());
        for (std::size_t i = 0; i < p.boxes.size(); ++i) {
            const auto &[name, box] = p.boxes[i];
            const QRect window = p.windows[i].second;
            // At the scale of 1 each box is wider than the window; at larger
            // ones, on these screens, Qt wraps their text into less.
            if (c.scale == 1) {
                EXPECT_GT(box.width(), window.width()) << name << ": the case needs a box wider than the window";
            }
            QRect want(QPoint(0, 0), box.size());
            want.moveCenter(window.center());
            want.moveLeft(std::clamp(want.left(), p.screen.left(), p.screen.right() + 1 - want.width()));
            want.moveTop(std::clamp(want.top(), p.screen.top(), p.screen.bottom() + 1 - want.height()));
            EXPECT_TRUE(p.screen.contains(box)) << name << " at " << text(box);
            // One pixel of the window's size either way, in device pixels.
            EXPECT_LE(std::abs(box.x() - want.x()), c.scale) << name << " at " << text(box) << ", not " << text(want);
            EXPECT_LE(std::abs(box.y() - want.y()), c.scale) << name << " at " << text(box) << ", not " << text(want);
        }
    }
}
