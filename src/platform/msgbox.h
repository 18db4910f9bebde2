// Message boxes.
#pragma once

#include <string_view>

class TControl;

// Titled with the main window's caption, no owner window. Gives IDOK or IDCANCEL
// (IDYES or IDNO for MB_YESNO).
int MSGBOX(std::string_view text, unsigned flags);
// Owned by the main window, titled with its caption, brought to the foreground
// (MB_OK | MB_SETFOREGROUND).
void SHOWMESSAGE(std::string_view text);
// The system message box called directly, with a title of its own.
int MESSAGEBOX(TControl *owner, std::string_view text, std::string_view title, unsigned flags);
