// Which panel is in front, and Quit. The stacking order of the five panels is
// the only navigation state: raising one covers the others.
#include "form/unit1.h"

#include "data/globals.h"

void TFORM1::KOLFORM1SHOW(TOBJ *) { PNLME->BRINGTOFRONT(); }

void TFORM1::N2MENU(TMenu *, int) { PNLCONN->BRINGTOFRONT(); }

// The browsers need an open database; without one the user lands on the
// connection panel, where one can be opened.
void TFORM1::N3MENU(TMenu *, int)
{
    if (!CONNECT)
        PNLCONN->BRINGTOFRONT();
    else
        PNLTABLE->BRINGTOFRONT();
}

void TFORM1::N4MENU(TMenu *, int)
{
    if (!CONNECT)
        PNLCONN->BRINGTOFRONT();
    else
        PNLBROWSER->BRINGTOFRONT();
}

void TFORM1::N5MENU(TMenu *, int) {}

void TFORM1::N6MENU(TMenu *, int) { PNLME->BRINGTOFRONT(); }

// The close request ends the loop and the program; nothing is asked.
void TFORM1::N7MENU(TMenu *, int) { APPLET()->CLOSE(); }

// The viewer is only ever raised over the panel in front, so lowering it
// beneath all panels uncovers the one it was opened from.
void TFORM1::BUTTON10CLICK(TOBJ *) { PNLBROW->SENDTOBACK(); }

void TFORM1::LISTTBLCLICK(TOBJ *) {}

void TFORM1::PNLCONNCLICK(TOBJ *) {}
