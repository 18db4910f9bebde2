// The steps of a save, for a test that ends the program at one of them and
// looks at what stays in the folder.
#pragma once

enum class SaveStep {
    TemporaryMade,   // the temporary file is made and held, still empty
    TemporarySynced, // the new content is whole in it, not yet moved over the file
    OldContentKept,  // the copy of the old content is beside the file, before the write in place
    WrittenInPlace,  // the new content is whole in the file, the copy not yet gone
};

// Called at each step when set; nothing in the program sets it.
extern void (*g_saveStepHook)(SaveStep step);
