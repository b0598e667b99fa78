#include "platform/os/files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace qvn {

QString nativePath(const QString &path)
{
    QString p = path;
    p.replace(u'\\', u'/');
    return p;
}

bool wildcardMatch(const QString &pattern, const QString &name)
{
    // Iterative glob match with backtracking on the last "*".
    qsizetype p = 0, n = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] != u'*'
            && (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool findEntry(const QString &path, bool includeFolders)
{
    const QString p = nativePath(path);
    if (p.isEmpty())
        return false;
    const QFileInfo direct(p);
    const QString name = direct.fileName();
    const bool wild = name.contains(u'*') || name.contains(u'?');
    // A name without wildcards is looked up as it is, so that a match always names a
    // file the other file operations can open; only wildcard patterns ignore case.
    if (!wild)
        return direct.exists() && (includeFolders || direct.isFile());
    QDir dir = direct.dir();
    if (!dir.exists())
        return false;
    QDir::Filters filters = QDir::Files | QDir::Hidden | QDir::System;
    if (includeFolders)
        filters |= QDir::Dirs | QDir::NoDotAndDotDot;
    const auto entries = dir.entryList(filters);
    for (const QString &entry : entries) {
        if (wildcardMatch(name, entry))
            return true;
    }
    return false;
}

}  // namespace qvn
