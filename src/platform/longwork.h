// Long work, the window's side: while a handler that queries runs, the
// window still paints and answers the window system, shows how far the work
// has come, and Esc can stop the statement. Input stays blocked: only Esc reaches the program, and
// a close request from outside is kept until the handler has ended.
#pragma once

#include "work/longwork.h"

// The work of one handler, from its start to its end. Nested ones count as
// the outermost: only its end shows the window as idle again, carries out a
// kept close and lets the program's own posted work run.
class LongWork {
public:
    LongWork();
    ~LongWork();
    LongWork(const LongWork &) = delete;
    LongWork &operator=(const LongWork &) = delete;

    static bool isRunning();  // a handler's work is under way
    static bool isPumping();  // the window system is being answered inside it: no handler may start
};

// The message box of a stop: kStatementStopped, the information icon, titled
// with the main window's caption; owned by the main window when owned is true.
void reportStopped(bool owned);
