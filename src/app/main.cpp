// The program entry: build the form, run the message loop, release the window.
#include "data/globals.h"
#include "form/unit1.h"
#include "platform/runloop.h"

int main(int argc, char **argv)
{
    TPlatform platform(argc, argv); // the command line is not read
    NEWFORM1(FORM1, nullptr);
    TControl *form = FORM1->FORM;
    RUN(form);
    // The open database is closed; a transaction still open is not committed.
    releaseDataAccess();
    return 0;
}
