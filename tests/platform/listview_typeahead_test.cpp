// Type-ahead in a list view: a typed key selects the row Qt's own search
// selected, found in the store, and a long list is searched as long work.
#include "platform/control_p.h"
#include "platform/listview_typeahead_p.h"
#include "platform/longwork.h"
#include "store/celltext.h"
#include "store/liststore.h"

#include "support/testsupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies UTF-16 code units, not characters, so a character beyond the BMP counts as two and a lone
// surrogate passes through unchanged. The half-typed case below needs that.
std::u16string u16(const QString &text)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// What Qt's search asked of every row: does the cell's text, as the list
// shows it, start with the typed text, case aside.
bool qtStartsWith(std::string_view cell, const QString &typed)
{
    // The length is passed explicitly because a string_view need not end in a NUL. Decoding goes
    // through fromUtf8 because it turns broken bytes into U+FFFD and drops a leading byte-order
    // mark, and several cases depend on both.
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size())).startsWith(typed, Qt::CaseInsensitive);
}

TEST(TypeAhead, CellTextsCompareAsQtComparesThem)
{
    // The cell is raw UTF-8, broken sequences included, while the typed text is already UTF-16.
    // That is why a half-typed surrogate pair can be written for the typed text.
    struct Case {
        const char *name;
        std::string cell;
        QString typed;
        bool isMatch;
    };
    // Literals such as "\xC3\xA9" "clair" are split because a hex escape swallows every hex digit
    // after it: unsplit, the c would become part of the escape. Keep the split when adding a case
    // whose text goes on with 0-9 or a-f.
    const Case cases[] = {
        {"exact", "apple", "apple", true},
        {"prefix", "apple pie", "apple", true},
        {"capitals typed", "apple", "APP", true},
        {"capitals stored", "APPLE", "app", true},
        {"longer than the cell", "app", "apple", false},
        {"empty cell", "", "a", false},
        {"digit and sign", "-42", "-4", true},
        {"punctuation is not folded", "[x", "{x", false},
        {"accented capital", "\xC3\x89" "clair", QString::fromUtf8("\xC3\xA9" "CL"), true},
        {"accents differ", "\xC3\xA9" "clair", "eclair", false},
        {"long s folds to s", "\xC5\xBF" "tra\xC3\x9F" "e", "STRA", true},
        {"Kelvin sign folds to k", "\xE2\x84\xAA" "elvin", "kel", true},
        {"sharp s is not ss", "stra\xC3\x9F" "e", "STRASSE", false},
        {"capital sharp s folds to sharp s", "\xC3\x9F" "a", QString::fromUtf8("\xE1\xBA\x9E"), true},
        {"Greek final sigma", "\xCF\x82", QString::fromUtf8("\xCE\xA3"), true},
        {"beyond the BMP", "\xF0\x90\x90\x80" "x", QString::fromUtf8("\xF0\x90\x90\xA8" "X"), true},
        {"beyond the BMP, half typed", "\xF0\x90\x90\x80", QString(QChar(0xD801)), true},
        {"a stray byte shows as U+FFFD", "\xFF" "bin", QString(QChar(0xFFFD)) + "B", true},
        {"a cut sequence is one U+FFFD a byte", "\xE2\x82", QString(2, QChar(0xFFFD)), true},
        {"an overlong form is no slash", "\xC0\xAF", "/", false},
        {"an encoded surrogate is three U+FFFD", "\xED\xA0\x80" "a", QString(3, QChar(0xFFFD)) + "a", true},
        {"the byte after a broken one is read afresh", "\xE2" "abc", QString(QChar(0xFFFD)) + "ab", true},
        {"a byte-order mark at the start is not shown", "\xEF\xBB\xBF" "bom", "bo", true},
        {"a byte-order mark later is", "a\xEF\xBB\xBF" "b", "ab", false},
    };
    // Both searches are held to the same hand-written answer, so a failure marked (Qt) means the
    // expectation does not fit the Qt in use, and one without the mark means TypedPrefix differs.
    for (const Case &c : cases) {
        const TypedPrefix prefix(u16(c.typed));
        EXPECT_EQ(prefix.isPrefixOf(c.cell), c.isMatch) << c.name;
        EXPECT_EQ(qtStartsWith(c.cell, c.typed), c.isMatch) << c.name << " (Qt)";
    }
}

// Every character, typed in upper and lower case, against itself in a cell.
TEST(TypeAhead, EveryCharacterComparesAsQtComparesIt)
{
    // Mismatches are counted and checked once after the loop. An expectation inside it would run
    // about two million times and could flood the log.
    int wrong = 0;
    std::string first;
    for (char32_t ucs4 = 1; ucs4 <= QChar::LastValidCodePoint; ++ucs4) {
        // Surrogates are halves of a UTF-16 pair, not characters, and have no valid UTF-8 form to
        // put in a cell.
        if (QChar::isSurrogate(ucs4))
            continue;
        const QString text = QString::fromUcs4(&ucs4, 1);
        const QByteArray bytes = text.toUtf8();
        // The trailing z makes the cell longer than the character, so a match has to end where the
        // typed text ends. The reverse also occurs: sharp s in upper case is typed as "SS". No
        // answers are listed here; Qt's comparison is the reference.
        const std::string cell = std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())) + "z";
        for (const QString &typed : {text.toUpper(), text.toLower()}) {
            const bool isMatch = TypedPrefix(u16(typed)).isPrefixOf(cell);
            // The increment sits behind the &&, so it runs just for a mismatch, and the text is
            // stored when the count was still zero. The message therefore names the lowest failing
            // code point.
            if (isMatch != qtStartsWith(cell, typed) && wrong++ == 0)
                first = "U+" + QString::number(ucs4, 16).toStdString() + " typed as " + typed.toStdString();
        }
    }
    EXPECT_EQ(wrong, 0) << "first: " << first;
}

// Restores the application's keyboard input interval.
class IntervalGuard {
public:
    // Reads the interval when constructed, so the guard must be made before the test's first
    // setKeyboardInputInterval. The setting belongs to the whole application, and a value left
    // behind would change how later tests join keys into words.
    IntervalGuard() : m_previous(QApplication::keyboardInputInterval()) {}
    ~IntervalGuard() { QApplication::setKeyboardInputInterval(m_previous); }
    IntervalGuard(const IntervalGuard &) = delete;
    IntervalGuard &operator=(const IntervalGuard &) = delete;

private:
    int m_previous;
};

// A window with a list of rows in two columns, the first of every kind of
// value.
class TypeAheadList {
public:
    TypeAheadList()
    {
        form = NEWFORM(nullptr, "type-ahead test");
        list = NEWLISTVIEW(form, TListViewStyle::lvsDetail, lvoGridLines | lvoRowSelect, nullptr, nullptr, nullptr);
        list->SETPOSITION(5, 8)->SETSIZE(225, 200);
        list->LVCOLADD("value", TTextAlign::taLeft, 80);
        list->LVCOLADD("name", TTextAlign::taLeft, 80);
        form->SETVISIBLE(true);
    }
    ~TypeAheadList()
    {
        FormSession::settle();
        form->FREE();
    }
    // The form is a raw pointer that the destructor frees, so a copy would free the same form a
    // second time.
    TypeAheadList(const TypeAheadList &) = delete;
    TypeAheadList &operator=(const TypeAheadList &) = delete;

    QTableView *view() const { return static_cast<QTableView *>(qtWidget(list)); }
    void add(CellValue value, std::string_view name = {})
    {
        // With an empty name the span covers one cell, so the row has no second cell at all, which
        // differs from a second cell holding empty text.
        const CellValue cells[] = {value, CellValue::ofText(name)};
        list->store().addRow(std::span<const CellValue>(cells, name.empty() ? 1 : 2));
    }
    void setCurrent(int row, int column)
    {
        view()->setCurrentIndex(view()->model()->index(row, column));
    }
    // A key as the keyboard gives it to the list.
    void type(const QString &text)
    {
        // A single ASCII letter gets its real key code: "b" gives Qt::Key_A + 1. Anything else,
        // such as a digit, an accented letter or a surrogate pair, goes as Key_unknown, so the
        // list has to work from the event's text.
        const int key = text.size() == 1 && text[0].isLetter() && text[0].unicode() < 0x80
                            ? Qt::Key_A + (text[0].toUpper().unicode() - 'A')
                            : Qt::Key_unknown;
        // sendEvent delivers before it returns, so the events can live on the stack, and whatever
        // the list does while handling the key is over when type() returns.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(view(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(view(), &release);
    }

    TControl *form = nullptr;
    TControl *list = nullptr;
};

// The cases below name these rows by number, so add new rows at the end; one put in the middle
// shifts the expected rows. A new row may also become an earlier match for an existing case.
void fillKinds(TypeAheadList &l)
{
    const auto text = [](const char *t) { return CellValue::ofText(t); };
    l.add(text("apple"), "zeta");                                    // 0
    l.add(text("Banana"), "yak");                                    // 1
    l.add(CellValue::ofInteger(42), "x-ray");                        // 2
    l.add(CellValue::ofReal(4.5), "Xylophone");                      // 3
    l.add(CellValue::ofText({}), "whale");                           // 4: NULL
    l.add(text("banana split"));                                     // 5
    l.add(text("\xC3\x89" "clair"));                                 // 6
    l.add(text("\xC3\xA9" "clat"));                                  // 7
    l.add(text("\xC5\xBF" "tra\xC3\x9F" "e"));                       // 8: long s
    l.add(text("\xE2\x84\xAA" "elvin"));                             // 9: Kelvin sign
    l.add(text("\xF0\x90\x90\x80" "deseret"));                       // 10: U+10400
    // The length is given because the bytes are not a text: five bytes, the first two of them
    // invalid in UTF-8 and shown as U+FFFD.
    l.add(CellValue::ofText(std::string_view("\xFF\xFE" "bin", 5))); // 11: a blob
    l.add(text("\xEF\xBB\xBF" "bom"));                               // 12
    l.add(CellValue::ofInteger(-7));                                 // 13
    l.add(text("cherry"));                                           // 14
    l.add(text("aardvark"));                                         // 15
    FormSession::settle();
}

// Keys typed one after another, each followed by the row selected then, in
// our list and in Qt's own search over the same list's model.
TEST(TypeAhead, KeysSelectTheRowsQtsOwnSearchSelected)
{
    struct Key {
        const char *text; // UTF-8; nullptr: a pause longer than the interval, then nothing typed
        int selected;     // the row selected after it
    };
    struct Case {
        const char *name;
        int current; // the current row before the first key (-1: none)
        int column;  // and its column
        std::vector<Key> keys;
    };
    // Repeating a letter still builds a word: "a" selects apple at 0, "aa" aardvark at 15, "aaa"
    // matches nothing and keeps 15, and after a pause "a" wraps to 0. Likewise "banana" stays on
    // row 1 until the space makes it "banana " and only row 5 fits. In column 1, "x" from row 0
    // finds x-ray at 2, then after a pause Xylophone at 3.
    const Case cases[] = {
        {"with no current row, from the top", -1, 0, {{"b", 1}}},
        {"a new word starts after the current row", 1, 0, {{"b", 5}}},
        {"one letter again looks from the next row", -1, 0, {{"a", 0}, {"a", 15}, {"a", 15}, {nullptr, 15}, {"a", 0}}},
        {"a new word wraps to the top", 12, 0, {{"b", 1}}},
        {"letters add up to a word", -1, 0,
         {{"b", 1}, {"a", 1}, {"n", 1}, {"a", 1}, {"n", 1}, {"a", 1}, {" ", 5}, {"s", 5}}},
        {"capitals typed", -1, 0, {{"C", 14}, {"H", 14}}},
        {"wraps past the last row", 15, 0, {{"a", 0}}},
        {"numbers by their text", -1, 0, {{"4", 2}, {".", 3}}},
        {"a negative number", -1, 0, {{"-", 13}}},
        {"no match keeps the selection", 3, 0, {{"q", 3}}},
        {"a NULL and a missing cell never match", 3, 0, {{" ", 3}}},
        {"an accented capital", -1, 0, {{"\xC3\xA9", 6}, {"C", 6}, {"L", 6}, {"A", 6}, {"T", 7}}},
        {"long s and Kelvin sign", -1, 0, {{"s", 8}, {nullptr, 8}, {"k", 9}}},
        {"beyond the BMP", -1, 0, {{"\xF0\x90\x90\xA8", 10}}},
        {"a blob's stray byte", -1, 0, {{"\xEF\xBF\xBD", 11}}},
        {"no byte-order mark", -1, 0, {{"b", 1}, {"o", 12}}},
        {"a pause starts a new word", -1, 0, {{"b", 1}, {nullptr, 1}, {"a", 15}, {nullptr, 15}, {"c", 14}}},
        {"the current cell's column", 0, 1, {{"x", 2}, {nullptr, 2}, {"x", 3}, {nullptr, 3}, {"y", 1}}},
    };
    const IntervalGuard interval;
    const int kWithin = 60'000; // no pause between keys but the cases' own
    for (const Case &c : cases) {
        std::vector<int> ours, qts;
        // Each search gets a fresh list, since the word typed so far and the current row would
        // otherwise carry over from one run to the next.
        for (const bool isOurs : {true, false}) {
            TypeAheadList l;
            fillKinds(l);
            if (c.current >= 0)
                l.setCurrent(c.current, c.column);
            else
                l.view()->selectionModel()->clear(); // the focus gave the list a current cell
            QApplication::setKeyboardInputInterval(kWithin);
            for (const Key &key : c.keys) {
                if (!key.text) {
                    // The 20 ms sleep outlasts the 1 ms interval, so the next key starts a new
                    // word. The interval has to stay short until that key is handled, so it is put
                    // back after the key and not here.
                    QApplication::setKeyboardInputInterval(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                } else {
                    const QString text = QString::fromUtf8(key.text);
                    if (isOurs)
                        l.type(text);
                    else
                        l.view()->QAbstractItemView::keyboardSearch(text);
                    QApplication::setKeyboardInputInterval(kWithin);
                }
                // A pause records a row too, which keeps the results as long as the key list and
                // shows that waiting alone does not move the selection.
                FormSession::settle();
                (isOurs ? ours : qts).push_back(l.list->store().selectedRow());
            }
            // The selection is read from the store, so the view's current cell is checked
            // separately: it must lie in the same row and keep its column, or be in column 0 if
            // there was no current cell.
            if (isOurs && !ours.empty() && ours.back() >= 0) {
                EXPECT_EQ(l.view()->currentIndex().row(), ours.back()) << c.name;
                EXPECT_EQ(l.view()->currentIndex().column(), c.current >= 0 ? c.column : 0) << c.name;
            }
        }
        std::vector<int> expected;
        for (const Key &key : c.keys)
            expected.push_back(key.selected);
        EXPECT_EQ(ours, expected) << c.name;
        EXPECT_EQ(qts, expected) << c.name << " (Qt's own search)";
    }
}

// A search through a long list runs as long work: the window answers
// meanwhile and Esc stops it, the selection kept. A match near the current
// row is found on the window's thread at once.
TEST(TypeAhead, ALongListIsSearchedAsLongWorkThatEscStops)
{
    TypeAheadList l;
    const int rows = 1'000'000;
    // Fills rows 0 to 999,998 with numbers, so "x, the last row" lands at rows - 1 and "a near
    // one" at rows. No number starts with x or a, which leaves one match for each letter.
    for (int r = 0; r < rows - 1; ++r)
        l.add(CellValue::ofInteger(r));
    l.add(CellValue::ofText("x, the last row"));
    l.add(CellValue::ofText("a near one")); // row `rows`
    FormSession::settle();
    const IntervalGuard interval;
    QApplication::setKeyboardInputInterval(1); // every key a new word

    // What the window's thread sees in the first turn of its loop after the key.
    struct Seen {
        bool hasRun = false;
        bool wasWorking = false;
    };
    const auto watch = [](Seen &seen, bool pressEsc, QWidget *window) {
        // type() does not itself turn the event loop, so this timer can fire before type() returns
        // only if the search runs a loop of its own. The lambda holds seen by reference, so the
        // timer needs its turn before the enclosing block ends.
        QTimer::singleShot(0, [&seen, pressEsc, window] {
            seen.hasRun = true;
            seen.wasWorking = LongWork::isRunning();
            if (pressEsc)
                QTest::keyClick(window, Qt::Key_Escape);
        });
    };
    QWidget *window = qtWidget(l.form);
    // From row 1, the search for "x" has to pass nearly a million rows before it can match.
    l.setCurrent(1, 0);
    {
        Seen seen;
        watch(seen, true, window);
        l.type("x");
        EXPECT_TRUE(seen.hasRun && seen.wasWorking) << "the search ran on the window's thread";
        EXPECT_EQ(l.list->store().selectedRow(), 1) << "Esc did not stop the search";
        FormSession::settle();
    }
    // Waits out the 1 ms interval. Without it the second key could make the word "xx", which no
    // row starts with.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        Seen seen;
        watch(seen, false, window);
        l.type("x");
        EXPECT_TRUE(seen.wasWorking);
        // Read straight after type(), with no settling in between: the key's handling must last
        // until the long work is done and the row selected.
        EXPECT_EQ(l.list->store().selectedRow(), rows - 1);
        FormSession::settle();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        Seen seen;
        watch(seen, false, window);
        l.type("a");
        // The current row is now rows - 1 and the match is the very next one, so the timer must
        // still be waiting when type() returns.
        EXPECT_FALSE(seen.hasRun) << "a near match took long work";
        EXPECT_EQ(l.list->store().selectedRow(), rows);
        FormSession::settle();
    }
}

} // namespace
