// Type-ahead in a list: the search of the store's rows for the typed text.
#include "platform/listview_typeahead_p.h"

#include "platform/longwork.h"
#include "store/celltext.h"
#include "store/liststore.h"

#include <QApplication>
#include <QChar>

#include <algorithm>
#include <cstddef>
#include <span>

namespace {

// Rows the window's thread reads itself before the rest of a search goes
// aside: about a millisecond's worth, so that a near match shows at once
// and a far one never holds the window.
constexpr int kRowsHere = 65536;
// Rows between two looks at Esc while a search runs aside.
constexpr int kRowsPerPoll = 4096;

// A UTF-16 unit as Qt's case-insensitive comparison sees it: case-folded,
// and a low surrogate after a high one as its pair's folded character.
char32_t foldUnit(char16_t unit, char32_t &last)
{
    char32_t ucs4 = unit;
    if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
        ucs4 = QChar::surrogateToUcs4(static_cast<char16_t>(last), unit);
    last = unit;
    return QChar::toCaseFolded(ucs4);
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character at p, as QString::fromUtf8 decodes it, and p moved past it:
// a byte that begins no whole, shortest, valid sequence (a stray
// continuation byte, a cut one, an overlong form, a surrogate, anything
// above U+10FFFF) is one U+FFFD on its own, and the bytes after it are read
// afresh. p < end, *p >= 0x80.
char32_t decodeUtf8(const unsigned char *&p, const unsigned char *end)
{
    const unsigned char lead = *p;
    int need = 0;       // continuation bytes
    char32_t least = 0; // the smallest character of that length
    char32_t ucs4 = 0;
    if (lead >= 0xC2 && lead < 0xE0) {
        need = 1;
        least = 0x80;
        ucs4 = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        need = 2;
        least = 0x800;
        ucs4 = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        need = 3;
        least = 0x10000;
        ucs4 = lead & 0x07;
    }
    // Any other byte begins no character: a continuation byte, 0xC0 and 0xC1
    // (only overlong pairs), and those of characters past U+10FFFF.
    if (need == 0 || end - p <= need) {
        ++p;
        return QChar::ReplacementCharacter;
    }
    for (int i = 1; i <= need; ++i) {
        if (!isContinuation(p[i])) {
            ++p;
            return QChar::ReplacementCharacter;
        }
        ucs4 = (ucs4 << 6) | (p[i] & 0x3F);
    }
    if (ucs4 < least || QChar::isSurrogate(ucs4) || ucs4 > QChar::LastValidCodePoint) {
        ++p;
        return QChar::ReplacementCharacter;
    }
    p += need + 1;
    return ucs4;
}

// The rows shown at the places [first, last), in order: the first whose cell
// in column starts with prefix, or -1. Aside, Esc is looked at every few thousand rows.
int scanRows(const ListStore &store, int column, const TypedPrefix &prefix, int first, int last, bool &isStopped)
{
    int found = -1;
    int row = first;
    const bool isPolling = isAside();
    char buf[kNumberTextMax];
    if (!store.shown().isPlain()) {
        // Sorted or filtered: the rows as shown, each found by itself.
        for (int place = first; place < last; ++place) {
            if (prefix.isPrefixOf(cellText(store.value(store.shownRow(place), column), buf)))
                return place;
            if (isPolling && (place + 1 - first) % kRowsPerPoll == 0 && pollLongWorkNow(-1, false)) {
                isStopped = true;
                return -1;
            }
        }
        return -1;
    }
    const auto take = [&](std::span<const CellValue> cells) {
        // A cell never set, past the row's last one, is empty.
        const auto at = static_cast<std::size_t>(column);
        const CellValue value = at < cells.size() ? cells[at] : CellValue{};
        if (prefix.isPrefixOf(cellText(value, buf))) {
            found = row;
            return false;
        }
        ++row;
        if (isPolling && (row - first) % kRowsPerPoll == 0 && pollLongWorkNow(-1, false)) {
            isStopped = true;
            return false;
        }
        return true;
    };
    store.forEachRowValues(static_cast<std::size_t>(first), static_cast<std::size_t>(last), take);
    return found;
}

// The steps [begin, end) of a search that starts at row `from` and wraps at
// rows: step k is row (from + k) % rows.
int scanSteps(const ListStore &store, int column, const TypedPrefix &prefix, int from, int rows, int begin, int end,
              bool &isStopped)
{
    const int toBottom = rows - from; // steps before the search wraps
    if (begin < toBottom) {
        const int found = scanRows(store, column, prefix, from + begin, from + std::min(end, toBottom), isStopped);
        if (found >= 0 || isStopped || end <= toBottom)
            return found;
        begin = toBottom;
    }
    return scanRows(store, column, prefix, begin - toBottom, end - toBottom, isStopped);
}

} // namespace

TypedPrefix::TypedPrefix(std::u16string_view typed)
{
    m_units.reserve(typed.size());
    char32_t last = 0;
    for (const char16_t unit : typed)
        m_units.push_back(foldUnit(unit, last));
}

bool TypedPrefix::isPrefixOf(std::string_view utf8) const
{
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const unsigned char *const end = p + utf8.size();
    // Qt's UTF-8 decoding drops a byte-order mark at the start: the cell
    // shows without it.
    if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;
    const std::size_t units = m_units.size();
    std::size_t i = 0;
    while (i < units) {
        if (p == end)
            return false; // the cell's text is shorter
        const unsigned char b = *p;
        if (b < 0x80) {
            // ASCII folds to itself but for the capitals. A typed ASCII
            // letter may still match a character that is not ASCII (the
            // Kelvin sign folds to "k"), so only the cell's byte decides
            // which way it is compared.
            const char32_t folded = (b >= 'A' && b <= 'Z') ? char32_t(b + ('a' - 'A')) : char32_t(b);
            if (folded != m_units[i])
                return false;
            ++p;
            ++i;
            continue;
        }
        const char32_t ucs4 = decodeUtf8(p, end);
        if (QChar::requiresSurrogates(ucs4)) {
            // Two units: the high surrogate as it is, then the folded character.
            if (QChar::highSurrogate(ucs4) != m_units[i])
                return false;
            if (++i == units)
                return true;
        }
        if (QChar::toCaseFolded(ucs4) != m_units[i])
            return false;
        ++i;
    }
    return true;
}

int findTypedRow(const ListStore &store, int column, const TypedPrefix &prefix, int from, int rows)
{
    rows = std::min(rows, store.shownCount());
    if (rows <= 0 || from < 0 || from >= rows || column < 0)
        return -1;
    bool isStopped = false;
    const int here = std::min(rows, kRowsHere);
    int found = scanSteps(store, column, prefix, from, rows, 0, here, isStopped);
    if (found >= 0 || here == rows)
        return found;
    // The store stays as it is meanwhile: the work refuses every input but
    // Esc, and the program's own posted work waits for its end.
    const LongWork work;
    runAside([&] { found = scanSteps(store, column, prefix, from, rows, here, rows, isStopped); });
    return isStopped ? -1 : found;
}

int TypeAhead::rowFor(const ListStore &store, std::u16string_view keyText, int current, int column, int rows)
{
    if (rows <= 0)
        return -1;
    // As Qt's views do: a key after a pause, or an empty text, starts a new
    // text, searched from the row after the current one; a key within the
    // interval adds to the text, searched from the current row itself. The
    // pause is counted from the end of the last key's search, so that one
    // that ran long does not cut the user's word in two.
    const auto now = std::chrono::steady_clock::now();
    const auto interval = std::chrono::milliseconds(QApplication::keyboardInputInterval());
    bool isAfterCurrent = false;
    if (keyText.empty() || !m_hasKey || now - m_lastKey > interval) {
        m_typed.assign(keyText);
        isAfterCurrent = current >= 0;
    } else {
        m_typed.append(keyText);
    }
    // A text of one key typed again and again ("aa") is looked for from the
    // row after the current one, as Qt 6.4's views do it.
    if (m_typed.size() > 1 &&
        std::all_of(m_typed.begin(), m_typed.end(), [&](char16_t unit) { return unit == m_typed.back(); }))
        isAfterCurrent = true;
    int from = current >= 0 ? current : 0;
    if (isAfterCurrent)
        from = from < rows - 1 ? from + 1 : 0;
    const int row = findTypedRow(store, column, TypedPrefix(m_typed), from, rows);
    m_hasKey = true;
    m_lastKey = std::chrono::steady_clock::now();
    return row;
}
