// The Qt side of long work, for the platform's own sources.
#pragma once

#include <QObject>

#include <functional>

// Posts work of the program's own (a list view's sync, a close request) to
// run from the loop: at once when no handler runs, otherwise once the
// outermost handler has ended, so that none of it runs inside a handler while
// the window is kept answering.
void postOwnWork(QObject *context, std::function<void()> work);
