// Open/save file dialogs.
#pragma once

#include "platform/tobj.h"

#include <string>
#include <string_view>
#include <vector>

class TControl;

class TOpenSaveDialog : public TOBJ {
public:
    std::string Title;
    std::string Filter;        // "desc|pattern|desc|pattern"; "*.*" means every file
    std::string InitialDir;
    unsigned Options = 0;      // OFN_...
    bool OpenDialog = true;    // open mode; false: save mode
    TControl *WndOwner = nullptr;
    // The path chosen last: it fills the next dialog's name field, and a
    // cancelled dialog empties it.
    std::string Filename;
    // The filter entry chosen last, counted from 1: the next dialog of either
    // mode shows it first. A cancelled dialog keeps it.
    int FilterIndex = 1;
    // Files opened before, newest first: the dialog offers their folders in
    // its history and its side bar, beside the places it offers anyway.
    std::vector<std::string> RecentFiles;

    // Shows the dialog modally; true when a file was chosen (then in Filename).
    bool EXECUTE();
};

TOpenSaveDialog *NEWOPENSAVEDIALOG(std::string_view title, std::string_view initialDir, unsigned options);
