// Bytes as a script file: "Load", then "Save" to a new file, then "Load" of
// that file, which must give the same text back.
#include "fuzzsupport.h"

#include "form/unit1.h"

#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzWorld &w = fuzzWorld();
    TFORM1 *f = w.form;
    const std::string in = w.file("in.sql");
    const std::string out = w.file("out.sql");
    writeBytes(in, data, size);
    std::error_code ec;
    std::filesystem::remove(out, ec); // a new file: no question before saving
    f->SQLCMD->SETCAPTION("");
    w.dialogs.nextFile = in;
    tap([&] { f->BUTTON5CLICK(f->BUTTON5); });
    const std::string loaded = f->SQLCMD->GETCAPTION();
    w.dialogs.nextFile = out;
    tap([&] { f->BUTTON4CLICK(f->BUTTON4); });
    f->SQLCMD->SETCAPTION("");
    w.dialogs.nextFile = out;
    tap([&] { f->BUTTON5CLICK(f->BUTTON5); });
    if (f->SQLCMD->GETCAPTION() != loaded)
        std::abort(); // a save and a load changed the text
    return 0;
}
