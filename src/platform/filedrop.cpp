#include "platform/filedrop.h"

#include "platform/control_p.h"
#include "platform/runloop.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {

// The one local file that a drag carries, or an empty path.
std::string droppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QString path = urls.first().toLocalFile();
    if (!QFileInfo(path).isFile())
        return {};
    // The name's own bytes: a file whose name is not valid UTF-8 must still open.
    const QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Watches every drag over the window's widgets. It sits on the application,
// not on the window, because an edit box takes drops of its own and would
// paste the file's name into the SQL text.
class FileDropFilter : public QObject {
public:
    FileDropFilter(QWidget *window, std::function<void(const std::string &)> handler)
        : QObject(window), m_window(window), m_handler(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != m_window)
            return false;
        auto *drop = static_cast<QDropEvent *>(event);
        const std::string path = droppedFile(drop->mimeData());
        if (path.empty())
            return false;
        // Copy, never move: a file manager deletes the original after a move.
        const Qt::DropAction action = (drop->possibleActions() & Qt::CopyAction)   ? Qt::CopyAction
                                      : (drop->possibleActions() & Qt::LinkAction) ? Qt::LinkAction
                                                                                   : Qt::IgnoreAction;
        // A handler's dialog or message box runs a loop of its own; a drop
        // taken there would open another database under the running handler.
        if (action == Qt::IgnoreAction || isHandlerRunning()) {
            drop->setDropAction(Qt::IgnoreAction);
            drop->ignore();
            return true;
        }
        drop->setDropAction(action);
        drop->accept();
        if (type == QEvent::Drop)
            dispatchEvent([&] { m_handler(path); });
        return true;
    }

private:
    QWidget *m_window;
    std::function<void(const std::string &)> m_handler;
};

} // namespace

void setFileDropHandler(TControl *form, std::function<void(const std::string &path)> handler)
{
    QWidget *window = qtWidget(form);
    window->setAcceptDrops(true);
    // Owned by the window: it goes with it, and the application forgets it.
    qApp->installEventFilter(new FileDropFilter(window, std::move(handler)));
}
