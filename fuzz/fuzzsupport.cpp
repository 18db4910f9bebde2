#include "fuzzsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "platform/liststore.h"
#include "platform/longwork.h"
#include "platform/runloop.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <unistd.h>

FuzzWorld &fuzzWorld()
{
    static FuzzWorld *world = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char arg0[] = "velotab-fuzz";
        static char *argv[] = {arg0, nullptr};
        static TPlatform platform(argc, argv);
        // Small bounds keep each input quick: a result stops at 64 MB of
        // list text, and every statement is stopped as by Esc after one
        // second (one that writes after its question, answered Yes).
        ListStore::setBudget(std::size_t(64) << 20);
        setStopAfterMs(1000);
        auto *w = new FuzzWorld;
        std::string pattern = (std::filesystem::temp_directory_path() / "velotab-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        w->folder = pattern;
        if (chdir(w->folder.c_str()) != 0)
            std::abort();
        setDialogAnswerer(&w->dialogs);
        NEWFORM1(w->form, nullptr);
        FORM1 = w->form;
        w->form->FORM->SETVISIBLE(true);
        settle();
        // libFuzzer ends a finished run with exit(0), among the exit handlers
        // of Qt's own statics, which a QApplication must not outlive. The
        // window and the database go first; then the process ends there.
        // (Crashes, leaks and time-outs end through libFuzzer's own _Exit.)
        std::atexit([] {
            FuzzWorld &world = fuzzWorld();
            world.form->FORM->FREE();
            FORM1 = nullptr;
            releaseDataAccess();
            settle();
            std::_Exit(0);
        });
        return w;
    }();
    return *world;
}

void tap(const std::function<void()> &handler)
{
    dispatchEvent(handler);
    settle();
}

void settle()
{
    for (int i = 0; i < 2; ++i)
        QApplication::processEvents();
}

void writeBytes(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    std::error_code ec;
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        std::filesystem::remove(path + suffix, ec);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

void findDatabase(const std::string &path)
{
    FuzzWorld &w = fuzzWorld();
    w.dialogs.nextFile = path;
    tap([&] { w.form->BUTTON1CLICK(w.form->BUTTON1); });
    // A limit, not an authorizer: "List" sets an authorizer of its own while
    // it compiles a view's text, and removes it again.
    if (SQL3CONN && SQL3CONN->CONNECTED())
        sqlite3_limit(SQL3CONN->handle(), SQLITE_LIMIT_ATTACHED, 0);
}

// The window is built before the first input, so that its one-time work
// is not counted against an input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzWorld();
    return 0;
}
