// A list's find strip: a one-line text box and a count over the bottom edge
// of the list, which shows only the rows with a cell whose text contains
// what is typed. The filter runs on a thread of its own while the strip
// keeps taking keys; the list shows the last filter that finished.
#pragma once

class TControl;

// Opens the strip (or takes it to the front again) with the keyboard in its
// text box.
void openFindStrip(TControl *list);
// Closes it: every row shown again in the current order, the selected
// record selected and in view. Nothing when it is not open.
void closeFindStrip(TControl *list);
bool isFindStripOpen(const TControl *list);
// The filter running now, if any, is stopped and waited for: called before
// anything changes the list's rows, which it reads, or the rows shown.
void stopFindStripFilter(TControl *list);
// Starts the filter again over every row, for the text typed: after a sort
// has changed the order the running one was walking.
void refilterFindStrip(TControl *list);
// The next shown row after the selected one (the one before it with back),
// round at the end, selected and brought into view.
void selectNextShown(TControl *list, bool back);
// The strip's place, after the list has changed size.
void placeFindStrip(TControl *list);
