// The edit box: its widget and options, and its text rules (CR LF, the byte-order mark, very long lines).
#include "platform/controlkind_p.h"

#include "platform/qtext_p.h"
#include "platform/textcodec.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>

namespace {

// A wrapping edit box shows a text with a longer line than this unwrapped.
constexpr std::size_t kLongestWrappedLine = 10000;
constexpr const char *kWrapsProperty = "velotabWraps"; // set on an edit box that wraps at its width

} // namespace

QWidget *makeEditBoxWidget(TControl *, QWidget *area)
{
    auto *w = new QPlainTextEdit(area);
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
    if (box->property(kWrapsProperty).toBool()) {
        // Qt's layout of a wrapped line grows with the square of its
        // length: a line of a million characters would freeze the window
        // for minutes. Such a text is shown unwrapped.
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
}

std::string editBoxText(const TControl::Impl &impl)
{
    // toPlainText() would turn a no-break space in the user's SQL into a
    // plain blank; the raw text keeps every character, and its paragraph
    // and line separators are the box's line breaks.
    QString raw = static_cast<QPlainTextEdit *>(impl.widget.data())->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
    std::string plain = utf8(raw);
    std::string text;
    text.reserve(plain.size() + plain.size() / 16);
    for (char c : plain) {
        if (c == '\n')
            text.push_back('\r');
        text.push_back(c);
    }
    return text;
}
