/*
 * Maps share paths onto local paths under the in-house server folder, one component at a time.
 * FindInhousePath tries each component as written and otherwise matches it without regard to case
 * among its folder's entries. It requires every component to be a folder except the last one of a
 * file path. InhouseDisplayPath only builds the text reported for an unreachable place, without
 * touching the disk.
 */
#include "publish/inhouse.h"

#include <QDir>
#include <QFileInfo>

namespace qvn {

std::optional<QString> FindInhousePath(const QString &server, const QString &sharePath)
{
    if (server.isEmpty() || !QFileInfo(server).isDir())
        return std::nullopt;
    const bool wantFolder = sharePath.endsWith(u'\\') || sharePath.endsWith(u'/');
    QString shared = sharePath;
    shared.replace(u'\\', u'/');
    const QStringList parts = shared.split(u'/', Qt::SkipEmptyParts);
    QString path = QDir::cleanPath(server);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        // Dot components are refused, so a share path cannot climb out of the server folder.
        if (part == u"." || part == u"..")
            return std::nullopt;
        QString found;
        if (QFileInfo::exists(path + u'/' + part)) {
            found = part;
        } else {
            const QStringList entries =
                QDir(path).entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QString &e : entries) {
                // When several entries differ only in case, the first one in the listing is taken.
                if (e.compare(part, Qt::CaseInsensitive) == 0) {
                    found = e;
                    break;
                }
            }
        }
        if (found.isEmpty())
            return std::nullopt;
        path += u'/' + found;
        const bool last = i == parts.size() - 1;
        const QFileInfo info(path);
        const bool folderHere = !last || wantFolder;
        if (folderHere ? !info.isDir() : !info.isFile())
            return std::nullopt;
    }
    if (wantFolder)
        path += u'/';
    return path;
}

QString InhouseDisplayPath(const QString &server, const QString &sharePath)
{
    QString shared = sharePath;
    shared.replace(u'\\', u'/');
    if (server.isEmpty())
        return QStringLiteral("[inhouse] server=(なし) ") + shared;
    return QDir::cleanPath(server) + u'/' + shared;
}

}  // namespace qvn
