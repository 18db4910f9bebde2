// Bytes taken as a database file: "Find", then "List", "Field(s)" and "SQL"
// of every object it lists.
#include "fuzzsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/constants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzWorld &w = fuzzWorld();
    TFORM1 *f = w.form;
    const std::string path = w.file("fuzz.db");
    writeBytes(path, data, size);
    findDatabase(path);
    if (!CONNECT)
        return 0;
    const int objects = std::min(f->LISTTBL->LVCOUNT(), 64);
    for (int r = 0; r < objects; ++r) {
        f->LISTTBL->LVSETITEMSTATE(r, LVIS_SELECTED, LVIS_SELECTED);
        tap([&] { f->BUTTON7CLICK(f->BUTTON7); });
        tap([&] { f->BUTTON8CLICK(f->BUTTON8); });
        tap([&] { f->BUTTON9CLICK(f->BUTTON9); });
        tap([&] { f->BUTTON10CLICK(f->BUTTON10); });
    }
    return 0;
}
