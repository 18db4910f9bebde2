/*
 * Keeps a newest-first list of file paths under one settings key. Reading and adding share one
 * filter, so a vanished file is merely hidden on reading but dropped from the stored list at the
 * next add. Nothing is cached between calls.
 */
#include "platform/recentfiles.h"

#include "platform/qtext_p.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

const QString kKey = QStringLiteral("recentFiles");

// The user's settings of this program.
class Settings : public QSettings {
public:
    Settings()
        : QSettings(QSettings::UserScope, QStringLiteral("velotab-browser"), QStringLiteral("velotab-browser"))
    {
    }
};

bool isThere(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// The stored list as it stands now: files still there, each once, newest first.
QStringList present(const QSettings &stored)
{
    QStringList files;
    for (const QString &path : stored.value(kKey).toStringList())
        if (!path.isEmpty() && !files.contains(path) && isThere(path))
            files << path;
    return files;
}

} // namespace

std::vector<std::string> recentFiles()
{
    const Settings stored;
    std::vector<std::string> files;
    for (const QString &path : present(stored)) {
        if (files.size() == kRecentFileCount)
            break;
        files.push_back(utf8(path));
    }
    return files;
}

void addRecentFile(const std::string &path)
{
    // Duplicates are found by comparing text, so each path gets one spelling first: /a/./b.db and
    // /a/b.db both become /a/b.db. Symbolic links are not resolved.
    const QString file = QDir::cleanPath(QFileInfo(qs(path)).absoluteFilePath());
    Settings stored;
    QStringList files = present(stored);
    files.removeAll(file);
    files.prepend(file);
    // With ten stored, a new path makes eleven and the last one goes; a path already listed only
    // moves to the front.
    while (files.size() > static_cast<qsizetype>(kRecentFileCount))
        files.removeLast();
    stored.setValue(kKey, files);
}
