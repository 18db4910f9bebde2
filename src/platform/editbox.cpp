// The edit box: its widget and options, and its text rules (CR LF, the byte-order mark, very long lines, a large text put in part by part).
#include "platform/controlkind_p.h"

#include "platform/editboxtext.h"
#include "platform/qtext_p.h"
#include "files/textcodec.h"

#include <QApplication>
#include <QFrame>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <array>
#include <span>

namespace {

// A wrapping edit box shows a text with a longer line than this unwrapped.
constexpr std::size_t kLongestWrappedLine = 10000;
constexpr const char *kWrapsProperty = "velotabWraps"; // set on an edit box that wraps at its width
// How long the user's editing pauses before an unwrapped box looks whether
// its text may wrap again: the look walks every line, too much for each key.
constexpr int kRewrapDelayMs = 150;

// Qt's layout of a wrapped line grows with the square of its length: a line
// of a million characters would freeze the window for minutes. A wrapping
// box therefore shows a text with such a line unwrapped, and wraps again once
// no such line is left, whoever changed the text: the program or the user
// typing, pasting, dropping, deleting or undoing.
class EditBoxWidget : public QPlainTextEdit {
public:
    explicit EditBoxWidget(QWidget *parent) : QPlainTextEdit(parent), m_rewrap(this), m_tripleClick(this)
    {
        m_tripleClick.setSingleShot(true);
        m_rewrap.setObjectName(QStringLiteral("velotabRewrap"));
        m_rewrap.setSingleShot(true);
        m_rewrap.setInterval(kRewrapDelayMs);
        QObject::connect(&m_rewrap, &QTimer::timeout, this, [this] { wrapIfNoLongLine(); });
        QObject::connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
            if (!m_isSettingFirstText)
                m_isOnlyOpeningBreak = false;
            keepWrapMode(position, added);
        });
    }
    // The document goes only with the base widget, after this part of it.
    ~EditBoxWidget() override { QObject::disconnect(document(), nullptr, this, nullptr); }

    // The program has just set the whole text and chosen the mode for it:
    // no look after a pause is owed.
    void holdChosenMode() { m_rewrap.stop(); }
    // While the program fills the box in parts, the mode chosen for the whole
    // text stays: a look at the part so far could choose another, and a
    // change of mode lays out every line again, at a cost in memory for each.
    void setFilling(bool isFilling) { m_isFilling = isFilling; }
    // Whether the box's text came from a fill that grouped its lines into
    // blocks (a triple click then selects one line of a block).
    void setGroupedLines(bool isGrouped) { m_hasGroupedLines = isGrouped; }
    bool hasGroupedLines() const { return m_hasGroupedLines; }
    // The program sets the text; the first text a box is given is the one it
    // starts with.
    void beginProgramText() { m_isSettingFirstText = !m_hasText; }
    void endProgramText(bool isLoneBreak)
    {
        if (m_isSettingFirstText)
            m_isOnlyOpeningBreak = isLoneBreak;
        m_isSettingFirstText = false;
        m_hasText = true;
    }

protected:
    // A box that still holds only the line break it starts with takes the
    // caret at its start, wherever it is tapped or however it gets the focus,
    // so that what the user types begins the text. Once anything has been
    // typed or loaded, the caret goes where a tap puts it.
    void mousePressEvent(QMouseEvent *event) override
    {
        const bool isTripleClick = m_hasGroupedLines && m_tripleClick.isActive() &&
                                   (event->position().toPoint() - m_doubleClickAt).manhattanLength() <
                                       QApplication::startDragDistance();
        // Where the click is, before Qt's selection of the block scrolls it.
        const int clicked = isTripleClick ? cursorForPosition(event->position().toPoint()).position() : -1;
        QPlainTextEdit::mousePressEvent(event);
        if (isTripleClick)
            selectLineOfGroup(clicked);
        caretToStartWhileUntouched();
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        QPlainTextEdit::mouseDoubleClickEvent(event);
        m_doubleClickAt = event->position().toPoint();
        m_tripleClick.start(QApplication::doubleClickInterval());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QPlainTextEdit::mouseReleaseEvent(event);
        caretToStartWhileUntouched();
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QPlainTextEdit::focusInEvent(event);
        caretToStartWhileUntouched();
    }

    // A pasted or dropped text is looked at before it goes in: wrapped, a
    // long line would be laid out at least once on its way in.
    void insertFromMimeData(const QMimeData *source) override
    {
        if (isWrapping() && source->hasText() && wouldMakeLongLine(source->text()))
            setLineWrapMode(NoWrap);
        QPlainTextEdit::insertFromMimeData(source);
    }

private:
    bool wraps() const { return property(kWrapsProperty).toBool(); }
    bool isWrapping() const { return wraps() && lineWrapMode() == WidgetWidth; }

    // The document says what changed before it lays the change out: a long
    // line among the blocks touched is unwrapped before Qt wraps it. Only
    // those blocks are looked at, so that a key into a large text costs
    // nothing more; the whole text is looked at only after a pause.
    void keepWrapMode(int position, int added)
    {
        if (!wraps() || m_isFilling)
            return;
        if (lineWrapMode() != WidgetWidth) {
            m_rewrap.start();
            return;
        }
        const QTextDocument *doc = document();
        const QTextBlock last = doc->findBlock(position + added);
        for (QTextBlock b = doc->findBlock(position); b.isValid(); b = b.next()) {
            if (isLong(b)) {
                setLineWrapMode(NoWrap);
                return;
            }
            if (b == last)
                break;
        }
    }

    void wrapIfNoLongLine()
    {
        if (!wraps() || m_isFilling || lineWrapMode() == WidgetWidth)
            return;
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            if (isLong(b))
                return;
        }
        setLineWrapMode(WidgetWidth);
    }

    static bool isLong(const QTextBlock &block)
    {
        // A block's length counts its line break. A block that a fill made
        // holds many lines, each but its last ended by U+2028: only one of
        // its lines can be long, and only when the block is.
        if (static_cast<std::size_t>(block.length()) <= kLongestWrappedLine + 1)
            return false;
        std::size_t run = 0;
        for (const QChar c : block.text()) {
            run = c == QChar::LineSeparator ? 0 : run + 1;
            if (run > kLongestWrappedLine)
                return true;
        }
        return false;
    }

    // Whether text, put in place of the selection, would leave a line longer
    // than the limit, the text's first and last lines joined to what stays of
    // the lines around the selection.
    bool wouldMakeLongLine(const QString &text) const
    {
        const QTextCursor cursor = textCursor();
        const QTextDocument *doc = document();
        const QTextBlock first = doc->findBlock(cursor.selectionStart());
        const QTextBlock last = doc->findBlock(cursor.selectionEnd());
        // The lines around the selection, within blocks that may hold many
        // lines ended by U+2028.
        const QString firstText = first.text();
        const qsizetype start = cursor.selectionStart() - first.position();
        const qsizetype previous = start > 0 ? firstText.lastIndexOf(QChar::LineSeparator, start - 1) : -1;
        const qsizetype before = start - (previous + 1);
        const QString lastText = last.text();
        const qsizetype end = cursor.selectionEnd() - last.position();
        const qsizetype next = lastText.indexOf(QChar::LineSeparator, end);
        const qsizetype after = (next < 0 ? lastText.size() : next) - end;
        qsizetype run = before;
        for (const QChar c : text) {
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator) {
                if (static_cast<std::size_t>(run) > kLongestWrappedLine)
                    return true;
                run = 0;
            } else {
                ++run;
            }
        }
        return static_cast<std::size_t>(run + after) > kLongestWrappedLine;
    }

    // A triple click selects the line with its line break, as Qt selects a
    // block with its own; in a block that a fill made of many lines, that is
    // the line between two U+2028, not the whole block. (A line break the
    // user typed with Shift+Enter is a U+2028 too; only a grouped text is
    // looked at, so that the box's own blocks select as Qt selects them.)
    void selectLineOfGroup(int clicked)
    {
        const QTextBlock block = document()->findBlock(clicked);
        const QString text = block.text();
        if (!textCursor().hasSelection() || !text.contains(QChar::LineSeparator))
            return;
        const qsizetype at = clicked - block.position();
        const qsizetype previous = at > 0 ? text.lastIndexOf(QChar::LineSeparator, at - 1) : -1;
        const qsizetype next = text.indexOf(QChar::LineSeparator, at);
        // The last line of the block takes what Qt's own selection takes
        // past it: the block's end, and its line break when another block
        // follows.
        const int end = next >= 0 ? block.position() + static_cast<int>(next + 1)
                                  : std::max(textCursor().selectionEnd(), block.position() + static_cast<int>(text.size()));
        QTextCursor cursor = textCursor();
        cursor.setPosition(block.position() + static_cast<int>(previous + 1));
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }

    void caretToStartWhileUntouched()
    {
        if (!m_isOnlyOpeningBreak || textCursor().position() == 0)
            return;
        QTextCursor cursor = textCursor();
        cursor.movePosition(QTextCursor::Start);
        setTextCursor(cursor);
    }

    QTimer m_rewrap;
    QTimer m_tripleClick; // runs for the double-click time after a double click
    QPoint m_doubleClickAt;
    bool m_isFilling = false;
    bool m_hasGroupedLines = false;
    bool m_hasText = false;            // the program has set a text
    bool m_isSettingFirstText = false; // it is setting the first one now
    bool m_isOnlyOpeningBreak = false; // the box holds the lone line break it started with, untouched
};

} // namespace

QWidget *makeEditBoxWidget(TControl *, QWidget *area)
{
    auto *w = new EditBoxWidget(area);
    w->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w->setTabChangesFocus(true);
    w->setFrameStyle(QFrame::Box | QFrame::Plain);
    return w;
}

TControl *NEWEDITBOX(TControl *parent, unsigned options)
{
    TControl *edit = ControlFactory::make(TControlKind::EditBox, parent);
    auto *w = static_cast<QPlainTextEdit *>(qtWidget(edit));
    w->setLineWrapMode((options & eoNoHScroll) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    w->setProperty(kWrapsProperty, (options & eoNoHScroll) != 0);
    w->setVerticalScrollBarPolicy((options & eoMultiline) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    return ControlFactory::adopt(edit);
}

void setEditBoxText(TControl::Impl &impl, std::string_view text)
{
    // The box speaks CR LF; inside, a line break is one LF.
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        lines.push_back(text[i]);
    }
    auto *box = static_cast<QPlainTextEdit *>(impl.widget.data());
    auto *edit = static_cast<EditBoxWidget *>(box);
    edit->beginProgramText();
    edit->setGroupedLines(false);
    if (box->property(kWrapsProperty).toBool()) {
        // The mode is chosen before the text goes in, so that a long line is
        // never laid out wrapped even once.
        std::size_t run = 0, longest = 0;
        for (const char c : lines) {
            run = c == '\n' ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        // The old text goes first: wrapping it anew would cost the same.
        box->clear();
        box->setLineWrapMode(longest > kLongestWrappedLine ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    }
    // Qt drops one leading U+FEFF as a byte-order mark; a text that
    // begins with one keeps it through one more.
    if (std::string_view(lines).starts_with(kByteOrderMark))
        lines.insert(0, kByteOrderMark);
    box->setPlainText(qs(lines));
    edit->endProgramText(lines == "\n");
    edit->holdChosenMode();
}

namespace {

// One block's text as the box gives it: UTF-8, every line break (U+2028,
// U+2029 and the block's end) CR LF. The raw text keeps every character:
// toPlainText() would turn a no-break space in the user's SQL into a plain
// blank.
void appendBlockText(std::string &out, const QTextBlock &block, bool isLast)
{
    QString text = block.text();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
    const QByteArray bytes = text.toUtf8();
    for (const char c : bytes) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    if (!isLast)
        out.append("\r\n");
}

std::size_t blockTextSize(const QTextBlock &block, bool isLast)
{
    QString text = block.text();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
    const QByteArray bytes = text.toUtf8();
    return static_cast<std::size_t>(bytes.size() + bytes.count('\n')) + (isLast ? 0 : 2);
}

} // namespace

std::string editBoxText(const TControl::Impl &impl)
{
    // Block by block, sized first, so that no whole copy of the text is made
    // on the way but the one given back: the box of a large script holds a
    // few hundred megabytes already.
    const QTextDocument *doc = static_cast<QPlainTextEdit *>(impl.widget.data())->document();
    const QTextBlock last = doc->lastBlock();
    std::size_t size = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        size += blockTextSize(b, b == last);
    std::string text;
    text.reserve(size);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        appendBlockText(text, b, b == last);
    return text;
}

std::string editBoxTextStart(const TControl &box, std::size_t bytes, bool &isWhole)
{
    const QTextDocument *doc = static_cast<const QPlainTextEdit *>(qtWidget(&box))->document();
    const QTextBlock last = doc->lastBlock();
    std::string text;
    QTextBlock b = doc->begin();
    for (; b.isValid() && text.size() < bytes; b = b.next())
        appendBlockText(text, b, b == last);
    isWhole = !b.isValid();
    return text;
}

namespace {

// Qt copies each piece into the document as it goes in; a piece of this many
// UTF-16 units takes a few dozen milliseconds for a text of short lines, so
// the window paints often enough between them.
constexpr std::size_t kFillPieceUnits = std::size_t(1) << 19;

// What a fill that is stopped puts back.
struct BoxState {
    explicit BoxState(EditBoxWidget *box)
        : text(box->document()->toRawText()), anchor(box->textCursor().anchor()),
          position(box->textCursor().position()), horizontal(box->horizontalScrollBar()->value()),
          vertical(box->verticalScrollBar()->value()), mode(box->lineWrapMode()),
          isModified(box->document()->isModified())
    {
    }

    void restore(EditBoxWidget *box) const
    {
        QTextDocument *doc = box->document();
        box->clear();
        box->setLineWrapMode(mode);
        const bool isUndoing = doc->isUndoRedoEnabled();
        doc->setUndoRedoEnabled(false);
        QTextCursor(doc).insertText(text);
        doc->setUndoRedoEnabled(isUndoing);
        QTextCursor cursor(doc);
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        box->setTextCursor(cursor);
        box->horizontalScrollBar()->setValue(horizontal);
        box->verticalScrollBar()->setValue(vertical);
        doc->setModified(isModified);
    }

    QString text;
    int anchor;
    int position;
    int horizontal;
    int vertical;
    QPlainTextEdit::LineWrapMode mode;
    bool isModified;
};

// A fill of a large text groups its lines into blocks of some thousand
// characters, each line in a block but the last ended by U+2028, which the
// box shows as the line break it is and gives back as one: Qt's document
// keeps some 140 bytes for each block of its own, as much as the text of two
// short lines, and a script of short lines would take more memory for its
// blocks than for its text. A block is ended at the end of a line once it
// holds this many characters or lines: Qt lays out the block being filled
// each time a piece goes in, and the one the caret is in at each key. A
// text up to the size below keeps a block for each line, as the box's own
// editing makes them.
constexpr std::size_t kFillBlockUnits = 8192;
constexpr std::size_t kFillBlockLines = 512;
constexpr std::size_t kFillGroupsAboveUnits = std::size_t(1) << 20;

// Puts a text's parts into the box at the cursor, in pieces that each end on
// a whole character.
class FillWriter {
public:
    FillWriter(QTextCursor &cursor, bool isGrouping, std::size_t shownLines)
        : m_cursor(cursor), m_isGrouping(isGrouping), m_tailLines(std::clamp<std::size_t>(shownLines, 2, kTail))
    {
    }

    // The part is changed in place (its line breaks as they go into the
    // box), then handed to Qt as it is, which copies it into the document.
    void insert(std::span<char16_t> part)
    {
        while (!part.empty()) {
            std::size_t n = std::min(part.size(), kFillPieceUnits);
            if (n < part.size() && QChar::isHighSurrogate(part[n - 1]))
                --n;
            if (m_isGrouping)
                group(part.first(n));
            m_cursor.insertText(QString::fromRawData(reinterpret_cast<const QChar *>(part.data()), static_cast<qsizetype>(n)));
            part = part.subspan(n);
            if (pollLongWorkNow(-1, false))
                throw FillStopped("The text was not put into the box.");
        }
    }

private:
    static constexpr std::size_t kTail = 256; // line breaks remembered, a power of two

    // The piece's line breaks within a block become U+2028. After each piece
    // the box lays out the blocks at the document's end, as many as fill its
    // height: the piece's last lines, as many as the box shows, become a
    // block of their own, so that the one before it, of hundreds of lines,
    // is not laid out for each piece.
    void group(std::span<char16_t> piece)
    {
        // Where the block being filled begins, before the piece when it
        // began in an earlier one.
        std::ptrdiff_t start = -static_cast<std::ptrdiff_t>(m_run);
        std::size_t breaks = 0; // line breaks in the piece, the last kTail at m_breaks
        char16_t *const units = piece.data();
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (units[i] != u'\n')
                continue;
            m_breaks[breaks++ % kTail] = i;
            if (static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - start) >= kFillBlockUnits ||
                ++m_lines >= kFillBlockLines) {
                start = static_cast<std::ptrdiff_t>(i) + 1;
                m_lines = 0;
            } else {
                units[i] = u'\u2028';
            }
        }
        if (breaks >= m_tailLines) {
            const std::size_t at = m_breaks[(breaks - m_tailLines) % kTail];
            if (piece.size() - at - 1 < kFillBlockUnits) {
                piece[at] = u'\n';
                for (std::size_t i = breaks - m_tailLines + 1; i < breaks; ++i)
                    piece[m_breaks[i % kTail]] = u'\u2028';
                start = static_cast<std::ptrdiff_t>(at) + 1;
                m_lines = m_tailLines - 1;
            }
        }
        m_run = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(piece.size()) - start);
    }

    QTextCursor &m_cursor;
    const bool m_isGrouping;
    const std::size_t m_tailLines; // lines the box shows at once, and one more
    std::size_t m_run = 0;   // characters in the block being filled
    std::size_t m_lines = 0; // and its line breaks
    std::array<std::size_t, kTail> m_breaks{};
};

} // namespace

void fillEditBox(TControl &control, BoxText text)
{
    auto *box = static_cast<EditBoxWidget *>(qtWidget(&control));
    QTextDocument *doc = box->document();
    const BoxState before(box);
    const bool wasGrouped = box->hasGroupedLines();
    const bool isUndoing = doc->isUndoRedoEnabled();
    box->setFilling(true);
    try {
        box->clear();
        if (box->property(kWrapsProperty).toBool())
            box->setLineWrapMode(text.longestLine() > kLongestWrappedLine ? QPlainTextEdit::NoWrap
                                                                          : QPlainTextEdit::WidgetWidth);
        // As setPlainText fills it: no step of the fill to undo, and the
        // commands of one for each line would cost as much memory as the
        // text's own.
        doc->setUndoRedoEnabled(false);
        QTextCursor cursor(doc);
        const bool isGrouping = text.size() > kFillGroupsAboveUnits;
        box->setGroupedLines(isGrouping);
        const int lineHeight = std::max(1, box->fontMetrics().lineSpacing());
        FillWriter writer(cursor, isGrouping, static_cast<std::size_t>(box->viewport()->height() / lineHeight) + 2);
        for (std::size_t i = 0; i < text.partCount(); ++i) {
            writer.insert(text.editablePart(i));
            text.releasePart(i);
        }
        doc->setUndoRedoEnabled(isUndoing);
        doc->setModified(false);
        box->setTextCursor(QTextCursor(doc));
    } catch (...) {
        // A stop, or memory that ran out: the box's own text comes back.
        doc->setUndoRedoEnabled(isUndoing);
        before.restore(box);
        box->setGroupedLines(wasGrouped);
        box->setFilling(false);
        box->holdChosenMode();
        throw;
    }
    box->setFilling(false);
    box->holdChosenMode();
}
