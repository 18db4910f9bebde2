/*
 * Copies the text the linked library reports, not the header's constant.
 */
#include "data/sqlversion.h"
#include <sqlite3.h>
std::string sqliteVersionText() { return sqlite3_libversion(); }
