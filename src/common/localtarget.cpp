/*
 * Checks whether a list row's local sub-folder and file name may be used as a download target.
 * IsSafeLocalTarget refuses anything that could leave the download folder or act as a wildcard.
 * IsProgramFileTarget refuses the names this program keeps for its own files. IsPlainFileName
 * tests a single bare name taken from settings.
 */
#include "common/localtarget.h"

#include "platform/os/files.h"

#include <QRegularExpression>
#include <QStringList>

namespace qvn {

bool IsSafeLocalTarget(const QString &subFolder, const QString &fileName)
{
    // A drive prefix is a letter followed by ":" at the start of the text, as in "C:" or "d:x".
    auto hasDrive = [](const QString &s) { return s.size() >= 2 && s[1] == u':' && s[0].isLetter(); };
    if (subFolder.startsWith(u'/') || subFolder.startsWith(u'\\') || hasDrive(subFolder))
        return false;
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName.contains(u'\\') || hasDrive(fileName)
        || fileName == u"." || fileName == u"..")
        return false;
    // Empty parts are dropped, so doubled separators cannot hide a component from the test below.
    const QStringList parts = nativePath(subFolder).split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // A drive form in a later component, as in "a/C:x", is refused as well as one at the
        // start.
        if (part == u".." || hasDrive(part))
            return false;
    }
    // "*" and "?" cannot be part of a file name where the lists are made; here they
    // would make the existence test a pattern that matches some other file.
    for (const QString &s : {subFolder, fileName}) {
        if (s.contains(QChar(0)) || s.contains(u'*') || s.contains(u'?'))
            return false;
    }
    return true;
}

bool IsPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\')
           && !name.contains(QChar(0));
}

bool IsProgramFileTarget(const QString &subFolder, const QString &fileName, const QString &listName)
{
    // These two suffixes are tested before the folder test, so they are refused in every folder.
    if (fileName.endsWith(kAsideCopySuffix, Qt::CaseInsensitive) || fileName.contains(kPartialSuffix, Qt::CaseInsensitive))
        return true;
    // Only the download folder itself holds these files; "." components and doubled
    // separators still name it.
    const QStringList parts = nativePath(subFolder).split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // For example, "./." still names the download folder and goes on to the name tests, while
        // "a" returns false at once.
        if (part != u".")
            return false;
    }
    auto same = [&fileName](const QString &name) { return fileName.compare(name, Qt::CaseInsensitive) == 0; };
    // When there is no list name, the database names are skipped and only the fixed names are
    // compared.
    if (!listName.isEmpty()) {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
            if (same(listName + QLatin1String(suffix)))
                return true;
        }
    }
    if (same(QStringLiteral("mainte.txt")))
        return true;
    // \A and \z anchor the whole name, so "123456Download.log" matches but "x123456Download.Log"
    // does not.
    static const QRegularExpression downloadLog(QStringLiteral("\\A[0-9]{6}Download\\.Log\\z"),
                                                QRegularExpression::CaseInsensitiveOption);
    return downloadLog.match(fileName).hasMatch();
}

}  // namespace qvn
