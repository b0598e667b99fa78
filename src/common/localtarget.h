#pragma once
#include <QString>

namespace qvn {

// Where a list row may put its file: the download folder & M014 & M013.

// True when a list row's local sub-folder (M014, its leading "\" test already made)
// and file name (M013) stay inside the download folder: no ".." component, no
// absolute path, no drive letter, no separator inside the file name, no wildcard.
bool IsSafeLocalTarget(const QString &subFolder, const QString &fileName);

// The name a row's existing copy is given while the row fetches its new one:
// "<name>.qvnold", beside the target.
inline constexpr QLatin1String kAsideCopySuffix(".qvnold");
// A resumable download's bytes so far lie beside the target under this suffix (and the
// entry they belong to under it plus ".id"): never a name a list row may install to.
inline constexpr QLatin1String kPartialSuffix(".qvnpart");

// True when the target is one of the files this program keeps for itself: in the
// download folder itself the list database listName, its SQLite journal, WAL and
// shared-memory files, mainte.txt, or a download log ("yymmdd" & "Download.Log"); in
// any folder an aside copy ("*.qvnold"), which a failed fetch of another row would put
// back in place of that row's file, or any name holding ".qvnpart" (a resumable download's
// bytes and their entry). Names compare without regard to case, so a file
// system that ignores case cannot be used to reach them.
bool IsProgramFileTarget(const QString &subFolder, const QString &fileName, const QString &listName);

// True when name is a single file name: not empty, not "." or "..", no "/", "\" or NUL.
// Names taken from settings must pass it before a path is built from them.
bool IsPlainFileName(const QString &name);

// Both checks: a row whose target passes may be written or measured.
inline bool IsUsableLocalTarget(const QString &subFolder, const QString &fileName, const QString &listName)
{
    return IsSafeLocalTarget(subFolder, fileName) && !IsProgramFileTarget(subFolder, fileName, listName);
}

}  // namespace qvn
