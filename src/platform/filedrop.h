// Dropping a file from a file manager onto the main window.
#pragma once

#include <functional>
#include <string>

class TControl;

// One local file dropped anywhere on the window (its edit boxes too) calls
// handler with the file's path, through the dispatch of events. A drop while
// a handler runs is refused, as is a drop of several files, of a folder, or
// of anything that is not a file; a text dragged into an edit box still goes
// there as text.
void setFileDropHandler(TControl *form, std::function<void(const std::string &path)> handler);
