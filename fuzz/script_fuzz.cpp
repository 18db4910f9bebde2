// Bytes as a script file: "Load", then "Save" to a new file, then "Load" of
// that file, which must give the same text back. A valid UTF-8 script must
// also come back from "Load" and "Save" as its very bytes, apart from the
// form of its line breaks (CR LF after the save) and the final line break.
#include "fuzzsupport.h"

#include "form/unit1.h"
#include "files/textcodec.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// What "Save" writes for a script that "Load" read: every line break (CR LF,
// CR, LF, and U+2028 and U+2029, which the box shows as line breaks) as
// CR LF, and one CR LF at the end unless there is one already.
std::string savedForm(const std::string &bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else if (bytes.compare(i, 3, "\xE2\x80\xA8") == 0 || bytes.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\r\n";
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    if (!out.ends_with("\r\n"))
        out += "\r\n";
    return out;
}

std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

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
    // A byte-order mark is dropped by "Load" and a SUB byte ends what it
    // reads; any other valid UTF-8 comes back byte for byte.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (isValidUtf8(bytes) && !bytes.starts_with(kByteOrderMark) && bytes.find('\x1A') == std::string::npos &&
        fileBytes(out) != savedForm(bytes))
        std::abort(); // a valid UTF-8 script did not come back as it was
    f->SQLCMD->SETCAPTION("");
    w.dialogs.nextFile = out;
    tap([&] { f->BUTTON5CLICK(f->BUTTON5); });
    if (f->SQLCMD->GETCAPTION() != loaded)
        std::abort(); // a save and a load changed the text
    return 0;
}
