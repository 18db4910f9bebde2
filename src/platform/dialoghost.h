// Every file dialog and message box of the program passes through one small
// interface. The program answers with Qt's own widget dialogs; a test installs
// an answerer that records each call and gives a scripted answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

class TControl;

struct MessageBoxCall {
    std::string text;
    std::string title;
    unsigned flags = 0;         // MB_... buttons, icon, behaviour
    TControl *owner = nullptr;  // nullptr: no owner window
};

struct FileDialogCall {
    bool isSave = false;        // save mode; otherwise open mode
    std::string title;
    std::string filter;         // "desc|pattern|desc|pattern"
    std::string nameField;      // the kept path that fills the name field
    int filterIndex = 1;        // the filter entry shown at first, counted from 1
    std::string initialFolder;
    unsigned options = 0;       // OFN_...
    TControl *owner = nullptr;
    std::vector<std::string> recentFiles; // newest first: offered in the dialog's history and side bar
};

class DialogAnswerer {
public:
    virtual ~DialogAnswerer() = default;
    // Gives IDOK or IDCANCEL; IDYES or IDNO for MB_YESNO.
    virtual int messageBox(const MessageBoxCall &call) = 0;
    // Gives the chosen file's full path, or nothing for a cancel.
    virtual std::optional<std::string> fileDialog(const FileDialogCall &call) = 0;
    // After a file was chosen: the filter entry the user left chosen in that
    // dialog, counted from 1. An answerer that picks none keeps the call's.
    virtual int chosenFilterIndex(const FileDialogCall &call) { return call.filterIndex; }
};

// nullptr puts the real dialogs back. The answerer is not owned.
void setDialogAnswerer(DialogAnswerer *answerer);
DialogAnswerer *dialogAnswerer();
