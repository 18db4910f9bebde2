// The application object, the run loop and the dispatch of events.
#pragma once

#include <cstdint>
#include <functional>

class TControl;

// Sets the platform up for the life of the program (one per process).
class TPlatform {
public:
    TPlatform(int &argc, char **argv);
    ~TPlatform();
    TPlatform(const TPlatform &) = delete;
    TPlatform &operator=(const TPlatform &) = delete;
};

// Shows the main window, runs the message loop until a quit message arrives,
// then releases the window (TERMINATEEXECUTION) and empties form.
void RUN(TControl *&form);
void TERMINATEEXECUTION(TControl *&form);

// Runs a handler for an event. A failure that escapes it is shown in a message
// box with its own text, titled with the main window's caption, and the
// program goes on; a statement the user stopped is reported as stopped. No
// handler starts while another one keeps the window answering (longwork.h).
void dispatchEvent(const std::function<void()> &handler);

// Whether a handler is running now (a dialog or message box it shows runs a
// loop of its own, inside it).
bool isHandlerRunning();

// Milliseconds the action running now has taken: since its handler began,
// or since the user last answered a dialog or a message box it showed (the
// time spent choosing a file is not the action's). -1 when no handler runs.
std::int64_t actionMilliseconds();
// The user has answered a dialog or a message box: the action's time runs
// from here.
void restartActionClock();
