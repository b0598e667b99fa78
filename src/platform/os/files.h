#pragma once
#include <QString>

namespace qvn {

// Converts a path written with "\" separators (as stored values carry them) to the
// native form. A leading "\" becomes the root.
QString nativePath(const QString &path);

// Case-insensitive match of a file name against a pattern with "?" and "*".
bool wildcardMatch(const QString &pattern, const QString &name);

// Looks for a directory entry matching the last component of path. A name with "?" or
// "*" is matched without regard to case; a plain name must exist as written. With
// includeFolders false only plain files count. Never throws; false on any failure.
bool findEntry(const QString &path, bool includeFolders);

}  // namespace qvn
