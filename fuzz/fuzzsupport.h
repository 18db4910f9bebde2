// What the fuzz targets share: the platform up once, offscreen, in a temporary
// folder of their own, removed at the end; the real form; scripted dialogs;
// the handlers run as a tap runs them, through the platform's dispatch.
#pragma once

#include "platform/constants.h"
#include "platform/dialoghost.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TFORM1;
class TControl;

// Chooses the next file in every file dialog and answers OK to every box,
// Yes to a question (a statement's stop goes ahead).
class FuzzAnswerer : public DialogAnswerer {
public:
    std::string nextFile;
    int messageBox(const MessageBoxCall &call) override { return (call.flags & MB_BUTTONMASK) == MB_YESNO ? IDYES : IDOK; }
    std::optional<std::string> fileDialog(const FileDialogCall &) override { return nextFile; }
};

struct FuzzWorld {
    TFORM1 *form = nullptr;
    FuzzAnswerer dialogs;
    std::string folder; // the working folder: every file a target writes lies here
    std::string file(const std::string &name) const { return folder + "/" + name; }
};

// The one world of the process, built on first use: its folder is made,
// worked in, and removed when the process ends normally.
FuzzWorld &fuzzWorld();
// Makes every relative path on libFuzzer's command line (corpus folders,
// inputs, the values of its path flags) full from where the target was
// started, before the world works in its own folder; and, unless the line
// says where, has libFuzzer save a crash's input there too.
void takePathsFromStart(int *argc, char ***argv);

// A handler run as a tap runs it.
void tap(const std::function<void()> &handler);
// Lets the queued events run (the list views' single update).
void settle();
// The bytes as the whole content of a file.
void writeBytes(const std::string &path, const std::uint8_t *data, std::size_t size);
// "Find" of the file, with no ATTACH possible on the new connection (its
// limit of attached databases 0), so that no text a fuzzer writes can reach
// files outside the folder.
void findDatabase(const std::string &path);
