// The panel renderer makes its output folder, with its parents, when it is
// missing, and on a failure says why in the system's words and exits with 1.
#include "support/testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

struct RenderCase {
    const char *name;
    // Readies the temporary folder and gives the OUTDIR to pass.
    std::function<std::string(const TempDir &)> prepare;
    int exitCode;
    int pictures;          // the PNG files written
    const char *errorText; // a part of standard error; empty when none is looked for
};

} // namespace

TEST(RenderPanels, MakesItsFolderOrSaysWhyNot)
{
    const RenderCase cases[] = {
        {"a folder that is there", [](const TempDir &t) { return t.path(); }, 0, 5, ""},
        {"a missing folder and its parents", [](const TempDir &t) { return t.file("a/b/c"); }, 0, 5, ""},
        {"a folder under a plain file",
         [](const TempDir &t) {
             writeFile(t.file("plain"), "x");
             return t.file("plain/out");
         },
         1, 0, "cannot make the folder"},
        {"a picture's name taken by a folder",
         [](const TempDir &t) {
             std::filesystem::create_directories(t.file("out/about.png"));
             return t.file("out");
         },
         1, 4, "about.png: Is a directory"},
    };
    for (const RenderCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp;
        const std::string dir = c.prepare(temp);
        QProcess renderer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        renderer.setProcessEnvironment(env);
        renderer.start(QStringLiteral(VELOTAB_RENDER_PANELS), {QString::fromStdString(dir)});
        ASSERT_TRUE(renderer.waitForFinished(60000));
        const std::string err = renderer.readAllStandardError().toStdString();
        EXPECT_EQ(renderer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(renderer.exitCode(), c.exitCode) << err;
        int pictures = 0;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(dir, error))
            pictures += entry.is_regular_file() && entry.path().extension() == ".png";
        EXPECT_EQ(pictures, c.pictures);
        if (*c.errorText) {
            EXPECT_NE(err.find(c.errorText), std::string::npos) << err;
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(err.find("FAILED"), std::string::npos) << err;
        }
    }
}
