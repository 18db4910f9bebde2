// The keyboard on a desktop, for the main window. Qt side: only the
// platform's own sources include this header.
#pragma once

class QWidget;

// Makes the main window usable without a mouse although its panels are only
// covered, never hidden (so Qt's own focus chain would walk into them):
// - Tab and Shift+Tab go through the controls in front, in reading order (top
//   to bottom, then left to right), round from the last to the first;
// - a key pressed while the focus sits on a covered control is dropped, so it
//   never presses a button or edits a text that the user cannot see (Tab then
//   enters the controls in front);
// - F10 opens the menu bar's first menu, as Alt already lets Qt's bar take the
//   keyboard; the arrow keys move in the bar and its menus.
// form is the main window, client its area beneath which the panels lie.
void installKeyboardRules(QWidget *form, QWidget *client);
