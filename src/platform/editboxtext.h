// An edit box filled with a large text, such as a script file's, while the
// window keeps answering.
#pragma once

#include "platform/longwork.h"
#include "files/textcodec.h"

#include <cstddef>
#include <stdexcept>
#include <string>

class TControl;

// A fill that the user stopped: the box is as it was before it.
class FillStopped : public std::runtime_error, public StoppedByUser {
public:
    using std::runtime_error::runtime_error;
};

// Gives box the whole of text, as SETCAPTION would give it the same text with
// CR LF line breaks, but without a whole copy of it on the way: each part of
// text goes into the box and is freed. Between parts the long work is polled,
// so that the window paints and Esc stops; a stop puts back the box's text,
// its cursor, where it was scrolled to and its wrap mode, and throws
// FillStopped (the undo history of the box starts anew, as after any fill).
void fillEditBox(TControl &box, BoxText text);

// The start of the box's text as GETCAPTION gives it: whole lines, up to the
// first that takes it to bytes or more, or the whole text when it is shorter.
// isWhole tells which.
std::string editBoxTextStart(const TControl &box, std::size_t bytes, bool &isWhole);
