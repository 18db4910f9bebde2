// The find strip of a list: Ctrl+F or "Find…" opens a one-line text box and
// a count over the list's bottom edge, inside the list itself, so that no
// control of the window moves. Each key starts the filter again on a thread
// of its own (not the work thread: the strip is no long work, and the text
// box keeps taking keys); the list shows the last filter that finished, and
// the count says while another runs. A text that holds the one shown looks
// only through the rows shown. The window's thread looks for the filter's
// end on a timer of its own while one runs: nothing is posted to it from the
// filter's thread.
#include "platform/findstrip_p.h"

#include "platform/control_p.h"
#include "platform/listview_p.h"
#include "platform/longwork_p.h"
#include "platform/qtext_p.h"
#include "store/liststore.h"
#include "store/counttext.h"
#include "store/rowfilter.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPollMs = 5;          // how often the window's thread looks for the filter's end
constexpr int kMostTyped = 1 << 20; // characters: a paste of a long text is taken whole, not cut at Qt's 32,767

class FindStrip : public QFrame {
public:
    FindStrip(TControl *list, QWidget *view) : QFrame(view), m_list(list), m_view(view)
    {
        setObjectName(QStringLiteral("FINDSTRIP"));
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setAutoFillBackground(true);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(2, 1, 3, 1);
        row->setSpacing(4);
        m_text = new QLineEdit(this);
        m_text->setObjectName(QStringLiteral("FINDTEXT"));
        m_text->setAccessibleName(QStringLiteral("Find"));
        m_text->setMaxLength(kMostTyped);
        m_text->setFrame(false);
        m_count = new QLabel(this);
        m_count->setObjectName(QStringLiteral("FINDCOUNT"));
        m_count->setTextFormat(Qt::PlainText);
        row->addWidget(m_text, 1);
        row->addWidget(m_count);
        m_text->installEventFilter(this);
        m_poll = new QTimer(this);
        m_poll->setInterval(kPollMs);
        QObject::connect(m_poll, &QTimer::timeout, this, [this] { poll(); });
        QObject::connect(m_text, &QLineEdit::textChanged, this, [this](const QString &text) { typed(text); });
        hide();
    }
    ~FindStrip() override { stop(); }
    FindStrip(const FindStrip &) = delete;
    FindStrip &operator=(const FindStrip &) = delete;

    bool isOpen() const { return m_isOpen; }

    void open()
    {
        m_isOpen = true;
        place();
        show();
        raise();
        m_text->setFocus(Qt::ShortcutFocusReason);
        m_text->selectAll();
        showCount();
    }

    // Every row back, in the order shown now; the selected record selected
    // and in view.
    void close()
    {
        stop();
        const bool wasOpen = m_isOpen;
        m_isOpen = false;
        {
            const QSignalBlocker block(m_text);
            m_text->clear();
        }
        m_typed.clear();
        m_shownFolded.clear();
        hide();
        ListStore &store = m_list->store();
        if (store.shown().isFiltered()) {
            store.shown().clearFilter();
            m_list->impl()->model->reshow();
        }
        if (wasOpen && m_view->isVisible())
            m_view->setFocus(Qt::OtherFocusReason);
    }

    // The filter that runs, stopped and waited for; a result it has sent
    // already is not taken.
    void stop()
    {
        ++m_generation;
        m_cancel = true;
        if (m_thread.joinable())
            m_thread.join();
        m_cancel = false;
        m_isRunning = false;
        m_poll->stop();
        m_isDone = false;
        m_found.reset();
    }

    // After a sort, which stopped the filter that ran: the text typed is
    // filtered again unless the rows shown are its own.
    void refilter()
    {
        if (!m_isOpen || m_typed.empty())
            return;
        if (m_list->store().shown().isFiltered() && RowFilter(m_typed).folded() == m_shownFolded) {
            showCount(); // the rows shown are this text's, in the new order already
            return;
        }
        m_shownFolded.clear(); // the rows shown are an older text's: look through all
        start();
    }

    void place()
    {
        // As far as the screen shows the list: a list cut at the client
        // area's bottom edge still shows its strip.
        QRect area = m_view->rect();
        const QRect visible = m_view->visibleRegion().boundingRect();
        if (!visible.isEmpty())
            area = area.intersected(visible);
        const int height = m_text->sizeHint().height() + 2;
        setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
    }

    void next(bool back)
    {
        ListStore &store = m_list->store();
        const int n = store.shownCount();
        if (n == 0)
            return;
        const int place = store.placeOf(store.selectedRow());
        const int target = place < 0 ? (back ? n - 1 : 0) : (place + (back ? n - 1 : 1)) % n;
        store.setSelectedRow(store.shownRow(target));
        m_list->impl()->model->showSelection(true);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_text || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
            return QFrame::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        const bool isShift = (key->modifiers() & Qt::ShiftModifier) != 0;
        const bool isOurs = key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                            key->key() == Qt::Key_F3;
        if (!isOurs)
            return QFrame::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept(); // the text box takes these, before any shortcut
            return true;
        }
        if (key->key() == Qt::Key_Escape)
            close();
        else
            next(key->key() == Qt::Key_F3 && isShift);
        return true;
    }

private:
    void typed(const QString &text)
    {
        // A paste of several lines finds its first: a cell's line, as the
        // list shows one.
        const qsizetype lineEnd = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]")));
        if (lineEnd >= 0) {
            m_text->setText(text.left(lineEnd)); // comes back here
            return;
        }
        m_typed = text.toStdString();
        start();
    }

    // The filter for the text typed, on its thread; the one running stops.
    void start()
    {
        stop();
        ListStore &store = m_list->store();
        auto filter = std::make_shared<const RowFilter>(m_typed);
        if (filter->isEmpty()) {
            m_shownFolded.clear();
            if (store.shown().isFiltered()) {
                store.shown().clearFilter();
                m_list->impl()->model->reshow();
            }
            showCount();
            return;
        }
        // A text that holds the one shown can only match rows shown now.
        const ShownRows &shown = store.shown();
        const bool isNarrowing = shown.isFiltered() && !m_shownFolded.empty() &&
                                 filter->folded().find(m_shownFolded) != std::string::npos;
        const std::span<const std::uint32_t> candidates = isNarrowing ? shown.filter() : shown.order();
        const bool isEveryRow = !isNarrowing && !shown.isSorted();
        m_isRunning = true;
        // The thread reads the store and the rows shown, which nothing
        // changes until stop() has waited for it.
        m_filter = filter;
        m_thread = std::thread([this, &store, filter, candidates, isEveryRow] {
            std::optional<std::vector<std::uint32_t>> rows =
                isEveryRow ? filterRows(store, *filter, m_cancel) : filterRows(store, candidates, *filter, m_cancel);
            if (!rows)
                return;
            const std::lock_guard lock(m_mutex);
            m_found = std::move(rows);
            m_isDone.store(true, std::memory_order_release);
        });
        m_poll->start();
        showCount();
    }

    // The filter's thread has ended with its rows: the list takes them once
    // no handler runs.
    void poll()
    {
        if (!m_isDone.load(std::memory_order_acquire))
            return;
        m_poll->stop();
        if (m_thread.joinable())
            m_thread.join();
        std::shared_ptr<std::vector<std::uint32_t>> found;
        {
            const std::lock_guard lock(m_mutex);
            found = std::make_shared<std::vector<std::uint32_t>>(std::move(*m_found));
            m_found.reset();
        }
        m_isDone = false;
        const std::uint64_t generation = m_generation;
        postOwnWork(this, [this, found, filter = m_filter, generation] { finished(generation, *found, *filter); });
    }

    void finished(std::uint64_t generation, std::vector<std::uint32_t> &found, const RowFilter &filter)
    {
        if (generation != m_generation || !m_isOpen)
            return; // a text typed since, or a change of the rows
        m_isRunning = false;
        ListStore &store = m_list->store();
        if (store.isDirty())
            return;
        store.shown().setFilter(std::move(found));
        m_shownFolded = filter.folded();
        m_list->impl()->model->reshow();
        showCount();
    }

    void showCount()
    {
        const ListStore &store = m_list->store();
        // Nothing typed: the list's rows and how long the action that filled
        // it took, as its menu's first line has them; else the rows shown of
        // all, with that line beside for a pointer held over the count.
        const std::string summary = listSummaryText(*m_list);
        std::string text = summary;
        if (!m_typed.empty())
            text = withThousands(store.shownCount()) + " of " +
                   withThousands(store.rowCount());
        if (m_isRunning)
            text += "\u2026";
        m_count->setText(qs(text));
        m_count->setToolTip(qs(summary));
        setAccessibleDescription(qs(m_typed.empty() ? text : text + " \u00B7 " + summary));
    }

    TControl *m_list;
    QWidget *m_view;
    QLineEdit *m_text;
    QLabel *m_count;
    bool m_isOpen = false;
    std::string m_typed;             // the text box's text, UTF-8
    std::string m_shownFolded;       // the folded text of the filter the list shows; empty: none
    std::thread m_thread;            // the filter running, or the last one, not yet waited for
    std::atomic<bool> m_cancel{false};
    std::shared_ptr<const RowFilter> m_filter; // the running one's
    QTimer *m_poll;                  // looks for the filter's end while one runs
    std::mutex m_mutex;              // guards m_found
    std::optional<std::vector<std::uint32_t>> m_found; // the rows of the filter that ended
    std::atomic<bool> m_isDone{false}; // m_found holds them
    std::uint64_t m_generation = 0;  // a result of another generation is not taken
    bool m_isRunning = false;
};

FindStrip *stripOf(const TControl *list)
{
    return static_cast<FindStrip *>(list->impl()->findStrip.data());
}

} // namespace

void openFindStrip(TControl *list)
{
    FindStrip *strip = stripOf(list);
    if (!strip) {
        strip = new FindStrip(list, qtWidget(list));
        list->impl()->findStrip = strip;
    }
    strip->open();
}

void closeFindStrip(TControl *list)
{
    if (FindStrip *strip = stripOf(list))
        strip->close();
}

bool isFindStripOpen(const TControl *list)
{
    const FindStrip *strip = stripOf(list);
    return strip && strip->isOpen();
}

void stopFindStripFilter(TControl *list)
{
    if (FindStrip *strip = stripOf(list))
        strip->stop();
}

void refilterFindStrip(TControl *list)
{
    if (FindStrip *strip = stripOf(list))
        strip->refilter();
}

void selectNextShown(TControl *list, bool back)
{
    if (FindStrip *strip = stripOf(list))
        strip->next(back);
}

void placeFindStrip(TControl *list)
{
    if (FindStrip *strip = stripOf(list); strip && strip->isOpen())
        strip->place();
}
