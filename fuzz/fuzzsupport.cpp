#include "fuzzsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "store/liststore.h"
#include "platform/longwork.h"
#include "platform/runloop.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

FuzzWorld &fuzzWorld()
{
    static FuzzWorld *world = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::string pattern = (std::filesystem::temp_directory_path() / "velotab-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        // The files "Find" keeps as recent ones, and Qt's own settings, go to
        // the run's folder: never the user's settings.
        setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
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
        w->folder = pattern;
        // Working in the folder keeps a file that a text names without a
        // folder (VACUUM INTO 'x') in it. The command line's paths were made
        // full before (takePathsFromStart).
        if (chdir(w->folder.c_str()) != 0)
            std::abort();
        setDialogAnswerer(&w->dialogs);
        NEWFORM1(w->form, nullptr);
        FORM1 = w->form;
        w->form->FORM->SETVISIBLE(true);
        settle();
        // libFuzzer ends a finished run with exit(), among the exit handlers
        // of Qt's own statics, which a QApplication must not outlive. The
        // window and the database go first, the folder is removed with all
        // in it; then the process ends there, with the status exit() was
        // given (1 for a usage error of libFuzzer's, 0 for a finished run).
        // (Crashes, leaks and time-outs end through libFuzzer's own _Exit:
        // then the folder stays as the input left it, beside the input that
        // libFuzzer saved.)
        on_exit(
            [](int status, void *) {
                FuzzWorld &world = fuzzWorld();
                world.form->FORM->FREE();
                FORM1 = nullptr;
                releaseDataAccess();
                settle();
                std::error_code error;
                if (chdir("/") != 0 ||
                    std::filesystem::remove_all(world.folder, error) == static_cast<std::uintmax_t>(-1))
                    std::fprintf(stderr, "velotab-fuzz: could not remove %s: %s\n", world.folder.c_str(),
                                 error.message().c_str());
                std::_Exit(status);
            },
            nullptr);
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

namespace {

// libFuzzer's flags whose value names a file or folder (or, for
// artifact_prefix, begins with one).
constexpr const char *kPathFlags[] = {"artifact_prefix",   "exact_artifact_path", "dict",
                                      "merge_control_file", "mutation_graph_file", "stop_file",
                                      "data_flow_trace",    "collect_data_flow"};

std::string fromStart(const std::string &start, const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return start + "/" + path;
}

// seed_inputs: a comma-separated list of files, or @ and a file that lists them.
std::string seedsFromStart(const std::string &start, const std::string &value)
{
    if (value.starts_with('@'))
        return "@" + fromStart(start, value.substr(1));
    std::string out;
    std::size_t from = 0;
    while (from <= value.size()) {
        std::size_t end = value.find(',', from);
        if (end == std::string::npos)
            end = value.size();
        if (!out.empty())
            out += ',';
        out += fromStart(start, value.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

} // namespace

void takePathsFromStart(int *argc, char ***argv)
{
    std::error_code error;
    const std::string start = std::filesystem::current_path(error).string();
    if (error)
        return;
    // The new command line lives as long as the process: libFuzzer keeps it.
    static std::vector<std::string> args;
    static std::vector<char *> pointers;
    args.assign(*argv, *argv + *argc);
    bool hasArtifactPlace = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string &arg = args[i];
        if (arg.starts_with("-ignore_remaining_args=1"))
            break; // the rest is not libFuzzer's
        if (!arg.starts_with('-')) {
            arg = fromStart(start, arg); // a corpus folder or an input file
            continue;
        }
        if (arg.starts_with("--"))
            continue; // libFuzzer ignores these
        const std::size_t equals = arg.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = arg.substr(1, equals - 1);
        const std::string value = arg.substr(equals + 1);
        if (name == "seed_inputs") {
            arg = "-seed_inputs=" + seedsFromStart(start, value);
            continue;
        }
        for (const char *flag : kPathFlags)
            if (name == flag) {
                arg = "-" + name + "=" + fromStart(start, value);
                hasArtifactPlace |= name == "artifact_prefix" || name == "exact_artifact_path";
            }
    }
    // Without a prefix libFuzzer writes a crash's input where it works; it
    // goes where the target was started instead, as without the folder.
    if (!hasArtifactPlace)
        args.insert(args.begin() + 1, "-artifact_prefix=" + start + "/");
    pointers.clear();
    for (std::string &arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(args.size());
    *argv = pointers.data();
}

// The window is built before the first input, so that its one-time work
// is not counted against an input.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    takePathsFromStart(argc, argv);
    fuzzWorld();
    return 0;
}
