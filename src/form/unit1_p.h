// What the form's handlers share: the busy cursor, the selected-row rule,
// the one way they run a statement through QUERY, and the list helpers.
#pragma once

#include "form/unit1.h"
#include "platform/longwork.h"

#include <string>

inline constexpr const char *kSelectFirst = "Select one  from the list first";

// The busy cursor for the life of a handler: the arrow again on every way out.
// Its handler's work keeps the window answering (longwork.h).
class BusyCursor {
public:
    explicit BusyCursor(TControl *form);
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
    // The arrow now, for a handler whose last step comes after it ("List" and
    // "SQL" raise their control with the arrow already set).
    void restore();

private:
    TControl *m_form;
    bool m_isBusy = true; // the arrow not set yet
    LongWork m_work;
};

// The selected-row rule as the handlers apply it: the selected row; -1 after a silent
// return for an empty list, or after the message for a list without a
// selection.
int selectedRowOrAsk(const TControl &list);

// QUERY closed and its text replaced by the one statement.
void setStatement(std::string statement);
// The same, with param bound to ?1 when given, and opened.
void reopen(const std::string &statement, const std::string *param = nullptr);

// The query-to-list fill from QUERY, whole or not at all: a failure in the
// middle (a file cut short while it is read) empties the list's rows before
// it goes on to the user, so that no part of a result passes for all of it.
// A statement the user stops leaves the list as it was.
void fillWholeFromQuery(TControl *list, int columnWidth, const std::string *table = nullptr);

// Every row and every column of a list view gone.
void removeColumns(TControl *list);
