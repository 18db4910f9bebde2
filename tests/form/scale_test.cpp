// On a large screen Qt's QT_SCALE_FACTOR enlarges the window: the layout must
// be the handheld's own at twice the size. The scale is read when the Qt
// application starts, so the panel renderer draws the sample database in a
// child process once as it is and once at scale 2, and the two are compared.
#include "support/testsupport.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

struct Control {
    QRect rect;        // in the window, device pixels
    int font = 0;      // the font's pixel size, device pixels
    int rowHeight = 0; // a list view's row, device pixels
};

struct Rendering {
    std::map<std::string, Control> controls;
    std::map<std::string, QSize> pictures;
    std::string dir;
};

// Runs the renderer with the given scale factor; its --geometry lines read
// "control NAME X Y W H font PX row PX" and "picture NAME W H".
Rendering render(const std::string &dir, const std::string &database, const char *scale)
{
    Rendering out;
    out.dir = dir;
    QProcess renderer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    renderer.setProcessEnvironment(env);
    renderer.start(QStringLiteral(VELOTAB_RENDER_PANELS),
                   {QStringLiteral("--geometry"), QString::fromStdString(dir), QString::fromStdString(database),
                    QStringLiteral("riders"), QStringLiteral("SELECT * FROM ride_summary")});
    EXPECT_TRUE(renderer.waitForFinished(60000)) << "renderer at scale " << scale;
    EXPECT_EQ(renderer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(renderer.exitCode(), 0) << renderer.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(renderer.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() == 10 && f[0] == QLatin1String("control")) {
            out.controls[f[1].toStdString()] = {QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt()),
                                                f[7].toInt(), f[9].toInt()};
        } else if (f.size() == 4 && f[0] == QLatin1String("picture")) {
            out.pictures[f[1].toStdString()] = QSize(f[2].toInt(), f[3].toInt());
        }
    }
    return out;
}

QRect doubled(const QRect &r) { return QRect(r.x() * 2, r.y() * 2, r.width() * 2, r.height() * 2); }

// How far a picture at twice the size, brought down by averaging each 2 x 2
// block, is from the picture at scale 1: the mean over the picture and the
// worst 8 x 8 tile, in levels of 0 to 255 per colour channel. Text is drawn
// anew at each size, so the two are near, never equal.
struct Difference {
    double mean = 0;
    double worstTile = 0;
};

Difference difference(const QImage &small, const QImage &large)
{
    constexpr int kTile = 8;
    const QImage a = small.convertToFormat(QImage::Format_RGB32);
    const QImage b = large.convertToFormat(QImage::Format_RGB32);
    Difference d;
    double total = 0;
    for (int ty = 0; ty < a.height(); ty += kTile) {
        for (int tx = 0; tx < a.width(); tx += kTile) {
            double tile = 0;
            int count = 0;
            for (int y = ty; y < std::min(ty + kTile, a.height()); ++y) {
                for (int x = tx; x < std::min(tx + kTile, a.width()); ++x) {
                    const QRgb p = a.pixel(x, y);
                    const QRgb q[4] = {b.pixel(2 * x, 2 * y), b.pixel(2 * x + 1, 2 * y), b.pixel(2 * x, 2 * y + 1),
                                       b.pixel(2 * x + 1, 2 * y + 1)};
                    auto average = [&](int (*channel)(QRgb)) {
                        return (channel(q[0]) + channel(q[1]) + channel(q[2]) + channel(q[3])) / 4.0;
                    };
                    tile += std::abs(qRed(p) - average(qRed)) + std::abs(qGreen(p) - average(qGreen)) +
                            std::abs(qBlue(p) - average(qBlue));
                    count += 3;
                }
            }
            total += tile;
            d.worstTile = std::max(d.worstTile, tile / count);
        }
    }
    d.mean = total / (3.0 * a.width() * a.height());
    return d;
}

} // namespace

TEST(Scale, TwiceTheScaleIsTheSameLayoutAtTwiceTheSize)
{
    TempDir dir;
    const std::string database = dir.file("sample.db3");
    std::filesystem::copy_file(VELOTAB_SAMPLE_DB, database);
    std::filesystem::create_directory(dir.file("x1"));
    std::filesystem::create_directory(dir.file("x2"));
    const Rendering one = render(dir.file("x1"), database, "1");
    const Rendering two = render(dir.file("x2"), database, "2");

    ASSERT_FALSE(one.controls.empty());
    ASSERT_EQ(one.pictures.size(), 9u) << "about, connection, table list, fields, sql, viewer, result, its menu, detail";
    EXPECT_EQ(one.pictures.at("about"), QSize(240, 294)) << "the handheld's screen with the menu bar";

    ASSERT_EQ(two.controls.size(), one.controls.size());
    for (const auto &[name, control] : one.controls) {
        SCOPED_TRACE(name);
        ASSERT_EQ(two.controls.count(name), 1u);
        const Control &big = two.controls.at(name);
        EXPECT_EQ(big.rect, doubled(control.rect));
        EXPECT_EQ(big.font, 2 * control.font);
        EXPECT_EQ(big.rowHeight, 2 * control.rowHeight);
    }

    for (const auto &[name, size] : one.pictures) {
        SCOPED_TRACE(name);
        ASSERT_EQ(two.pictures.count(name), 1u);
        EXPECT_EQ(two.pictures.at(name), size * 2);
        const QImage small(QString::fromStdString(one.dir + "/" + name + ".png"));
        const QImage large(QString::fromStdString(two.dir + "/" + name + ".png"));
        ASSERT_EQ(large.size(), small.size() * 2);
        const Difference d = difference(small, large);
        // Measured: a mean of 1 to 2.5 and tiles up to about 48 where text
        // is dense; rows or a panel drawn a few pixels out of place change
        // whole tiles by more.
        EXPECT_LT(d.mean, 6.0);
        EXPECT_LT(d.worstTile, 80.0);
    }
}
