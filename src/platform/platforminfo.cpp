/*
 * Hands Qt's version text out as a std::string.
 */
#include "platform/platforminfo.h"
#include <QtGlobal>
// qVersion() answers for the library loaded at run time, QT_VERSION_STR for the build's headers.
std::string qtVersionText() { return qVersion(); }
