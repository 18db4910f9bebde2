// Bytes taken as a database file: "Find", then "List", "Field(s)" and "SQL"
// of every object it lists, twice over, so that what one object's "List"
// leaves on the connection meets every other object, in either order (a view
// registering something, a second view using it). Browsing only reads: the
// file's bytes must come out as they went in.
#include "fuzzsupport.h"

#include "data/globals.h"
#include "data/sqldb.h"
#include "form/unit1.h"
#include "platform/constants.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzWorld &w = fuzzWorld();
    TFORM1 *f = w.form;
    const std::string path = w.file("fuzz.db");
    if (SQL3CONN)
        SQL3CONN->CLOSE();
    writeBytes(path, data, size);
    findDatabase(path);
    if (CONNECT) {
        const int objects = std::min(f->LISTTBL->LVCOUNT(), 64);
        for (int pass = 0; pass < 2; ++pass)
            for (int r = 0; r < objects && r < f->LISTTBL->LVCOUNT(); ++r) {
                f->LISTTBL->LVSETITEMSTATE(r, LVIS_SELECTED, LVIS_SELECTED);
                tap([&] { f->BUTTON7CLICK(f->BUTTON7); });
                tap([&] { f->BUTTON8CLICK(f->BUTTON8); });
                tap([&] { f->BUTTON9CLICK(f->BUTTON9); });
                tap([&] { f->BUTTON10CLICK(f->BUTTON10); });
                f->LISTTBL->LVSETITEMSTATE(r, 0, LVIS_SELECTED);
            }
    }
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0))
        std::abort(); // browsing changed the file
    return 0;
}
