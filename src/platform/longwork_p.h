// The Qt side of long work, for the platform's own sources.
#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QLabel;

#include <chrono>
#include <cstdint>
#include <functional>

// Posts work of the program's own (a list view's sync, a close request) to
// run from the loop: at once when no handler runs, otherwise once the
// outermost handler has ended, so that none of it runs inside a handler while
// the window is kept answering.
void postOwnWork(QObject *context, std::function<void()> work);

// Shows a message box inside a handler's work and waits for its answer. It
// is not modal to Qt: the gate refuses the window's input all the same and
// lets the box's through, while a close request from the desktop still
// reaches the main window and is kept for the handler's end (Qt drops a
// close for a window that a modal box blocks).
void execInWork(QDialog *box);

// A message box is about to show inside a handler's work. Unless it is the
// stop question, which comes while a statement waits for its answer, the box
// tells how the work ended: the progress line goes first, so that it is not
// left standing under the box.
void endProgressForBox();

// Shows the progress line (made in line when it is not yet there) over the
// bottom of the panel in front: the records read so far, or, for rowsSoFar
// -1, how long the statement has run.
void showProgress(QPointer<QLabel> &line, std::int64_t rowsSoFar, std::chrono::steady_clock::duration elapsed);
