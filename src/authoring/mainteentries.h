#pragma once
#include "authoring/csv.h"
#include "lists/maintefile.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qvn {

// Records of: table ("list" or "data"), from_connection, from_path, to_connection,
// to_path. A first record whose first field is "table" is the header and is skipped.
QList<PlainRedirection> ParseMainteEntries(const QString &csvText);

// Writes the mainte.txt for the entries (MainteText) at outPath in the ANSI code page,
// through a temporary file and a rename. Raises ManifestError, naming the entry's line
// where there is one, for an entry MainteText refuses, a character the code page
// cannot write, or an existing outPath when replace is false; outPath is then as it was.
void WriteMainteFile(const QList<PlainRedirection> &entries, quint8 keyA, quint8 keyB, const QString &outPath,
                     bool replace);

}  // namespace qvn
