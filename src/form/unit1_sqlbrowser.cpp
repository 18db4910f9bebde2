// The SQL browser: "Run" the typed text, "Detail" of one result row, and
// "Save"/"Load" of script files.
#include "form/unit1_p.h"

#include "data/globals.h"
#include "data/listfill.h"
#include "data/sqltext.h"
#include "platform/editboxtext.h"
#include "files/files.h"
#include "store/counttext.h"
#include "store/liststore.h"
#include "platform/msgbox.h"
#include "files/textcodec.h"

#include <cstdint>
#include <string>
#include <utility>

namespace {

const char *const kErrorSql = "Error SQL..!!";

void noResultLayout(TControl *list)
{
    removeColumns(list);
    list->LVCOLADD("Record", TTextAlign::taCenter, 200);
    list->LVITEMADD("No Result");
    list->markFilled();
}

// The first step of "Run": the typed text through QUERY, a query opened and
// any other statement run to its end. False once "Error SQL..!!" is shown, or
// the box that says the user stopped it.
bool runTypedText(std::string input)
{
    try {
        if (!QUERY)
            throwNotConnected();
        const bool isQuery = isQueryText(input);
        // The text goes to the query whole, not copied: a loaded script may
        // be hundreds of megabytes.
        setStatement(std::move(input));
        if (isQuery)
            QUERY->OPEN();
        else
            QUERY->EXECSQL();
        return true;
    } catch (const EStatementStopped &) {
        reportStopped(true);
        return false;
    } catch (const ESQLDatabaseError &) {
        SHOWMESSAGE(kErrorSql);
        return false;
    }
}

// The second step: an open result with records fills the list; anything else
// shows the no-result layout. A later row that cannot be read, or a result
// too large for memory, must not leave a partial result that looks whole.
void showResult(TControl *list)
{
    if (QUERY->ACTIVE() && QUERY->RECORDCOUNT() > 0) {
        try {
            fillListFromQuery(*list, *QUERY, 50);
            return;
        } catch (const EStatementStopped &) {
            QUERY->CLOSE();
            reportStopped(true);
        } catch (const ESQLDatabaseError &) {
            list->CLEAR();
            QUERY->CLOSE();
            SHOWMESSAGE(kErrorSql);
        } catch (const ListStoreFull &full) {
            list->CLEAR();
            QUERY->CLOSE();
            SHOWMESSAGE(full.what());
        } catch (...) {
            // Anything else (memory) is reported by the dispatch; the rows
            // added so far must not stay behind it.
            QUERY->CLOSE();
            noResultLayout(list);
            throw;
        }
    }
    noResultLayout(list);
}

} // namespace

// The first word ends at the first blank (U+0020) only: a line break or a tab
// is part of it. The design rests on this rule; keep it.
bool isQueryText(const std::string &input)
{
    const auto blank = input.find(' ');
    const std::string first = blank == std::string::npos ? std::string() : input.substr(0, blank);
    return asciiLower(first) == "select";
}

// What "Run" hands the query of the box's text, CR LF and all, untrimmed:
// only its first statement ever runs, so a loaded script of hundreds of
// megabytes is taken only as far as holds that statement, not copied whole
// beside the box's own. A start that ends on a statement's semicolon holds
// it; a string or a trigger's body that goes on past the start takes a
// longer one, up to the whole text.
static std::string textToRun(const TControl &box)
{
    for (std::size_t bytes = std::size_t(1) << 16;; bytes *= 4) {
        bool isWhole = false;
        std::string text = editBoxTextStart(box, bytes, isWhole);
        if (isWhole)
            return text;
        const std::size_t semicolon = text.rfind(';');
        if (semicolon == std::string::npos)
            continue;
        text.resize(semicolon + 1);
        if (holdsFirstStatement(text))
            return text;
    }
}

void TFORM1::BUTTON2CLICK(TOBJ *)
{
    BusyCursor busy(FORM);
    std::string input = textToRun(*SQLCMD);
    if (runTypedText(std::move(input)))
        showResult(LISTDATA);
    else
        noResultLayout(LISTDATA);
}

// "Detail" and the double tap in LISTDATA: the selected row as field/value
// pairs in the viewer, from what LISTDATA shows; nothing is read again.
static void showDetail(TFORM1 *f)
{
    BusyCursor busy(f->FORM);
    removeColumns(f->LISTBROW);
    f->LISTBROW->LVCOLADD("Field", TTextAlign::taLeft, 100);
    f->LISTBROW->LVCOLADD("Value", TTextAlign::taLeft, 150);
    const int row = selectedRowOrAsk(*f->LISTDATA);
    if (row < 0)
        return;
    for (int j = 0; j < f->LISTDATA->LVCOLCOUNT(); ++j) {
        const int pair = f->LISTBROW->LVITEMADD(f->LISTDATA->GETLVCOLTEXT(j));
        f->LISTBROW->LVSETITEMTEXT(pair, 1, f->LISTDATA->LVGETITEMTEXT(row, j));
    }
    f->LISTBROW->markFilled();
    f->PNLBROW->BRINGTOFRONT();
}

void TFORM1::BUTTON3CLICK(TOBJ *) { showDetail(this); }

void TFORM1::LISTDATAMOUSEDBLCLK(TControl *, const TMouseEventData &) { showDetail(this); }

// "Save": the whole text with CR LF line breaks and one more CR LF, as UTF-8.
// The old file is replaced only by a complete new one; a save the user stops
// leaves it as it was.
void TFORM1::BUTTON4CLICK(TOBJ *)
{
    OCMDDLG->Title = "Save Script ...";
    OCMDDLG->OpenDialog = false;
    if (!OCMDDLG->EXECUTE())
        return;
    const std::string path = OCMDDLG->Filename;
    if (fileExists(path) && FILESIZE(path) > 0 &&
        MESSAGEBOX(nullptr, "Are You Sure to Replace", "Confirmation", MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    // An earlier save into this folder that was cut off left a file's old
    // content beside it: the user learns where, before this save goes on.
    if (const auto kept = keptOldContents(path); !kept.empty())
        MSGBOX(keptOldContentsText(kept), MB_OK | MB_ICONWARNING);
    BusyCursor busy(FORM);
    std::string bytes = SQLCMD->GETCAPTION() + "\r\n";
    // "Load" drops a leading byte-order mark; a text that itself begins with
    // U+FEFF gets one more, so that it comes back whole.
    if (bytes.starts_with(kByteOrderMark))
        bytes.insert(0, kByteOrderMark);
    try {
        runAside([&] { replaceFileContent(path, bytes); });
    } catch (const StoppedByUser &) {
        reportStopped(true);
    }
}

// A save that an earlier run did not live to end left a file's old content
// in a copy beside it, noted in the user's state folder: the user learns
// where, over the window.
void TFORM1::tellKeptOldContents()
{
    const auto kept = takeNotedOldContents();
    if (kept.empty())
        return;
    FORM->SETVISIBLE(true);
    MSGBOX(keptOldContentsText(kept), MB_OK | MB_ICONWARNING);
}

namespace {

// The largest script "Load" takes. Only the first statement of the box ever
// runs, and SQLite itself refuses a statement past 1,000,000,000 bytes, so
// what bounds a script is the box. Qt's document holds the text as UTF-16,
// twice the bytes of an ASCII file; "Run" takes from it only as far as holds
// the first statement. Past this, the box would be slow to edit and its
// memory out of all proportion to its use.
constexpr std::int64_t kLargestScript = std::int64_t(256) << 20;

} // namespace

// The text of a script file as the box takes it: up to the first SUB byte,
// line breaks as CR LF, without the final CR LF that "Save" adds. The box
// shows U+2028 and U+2029 (line and paragraph separator) as line breaks, as
// Qt's text document does, so they count as line breaks here too: a file that
// ends with one loads without it, like a file that ends with CR LF.
std::string scriptText(std::string bytes)
{
    ScriptDecoder decoder;
    decoder.feed(bytes);
    bytes = std::string();
    return decoder.finish().toCrLfUtf8();
}

// "Load": the file is read and decoded part by part on the work thread, each
// part as soon as it is read, and the text goes into the box part by part,
// each freed as it goes in; the window paints meanwhile and Esc stops either
// step with the box as it was.
void TFORM1::BUTTON5CLICK(TOBJ *)
{
    OCMDDLG->Title = "Open Script ...";
    OCMDDLG->OpenDialog = true;
    if (!OCMDDLG->EXECUTE())
        return;
    const std::string path = OCMDDLG->Filename;
    BusyCursor busy(FORM);
    try {
        BoxText text;
        runAside([&] {
            ScriptDecoder decoder;
            readFileInParts(path, kLargestScript, [&](std::string_view part) { return decoder.feed(part); });
            text = decoder.finish();
        });
        fillEditBox(*SQLCMD, std::move(text));
    } catch (const FileTooLarge &tooLarge) {
        busy.restore();
        MSGBOX("The file is too large for the SQL box: " + withThousands(tooLarge.size()) + " bytes; the limit is " +
                   withThousands(tooLarge.largest()) + " bytes.",
               MB_OK | MB_ICONWARNING);
    } catch (const StoppedByUser &) {
        reportStopped(true);
    }
}
