#pragma once
#include "authoring/csv.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace qvn {

// One file of a list manifest: the columns
//   connection, remote_root, remote_folder, local_folder, name, date, size
// where connection is the plain connection text (URL=...;UserName=...;Password=...;).
// A first record whose first field is "connection" is the header and is skipped.
struct ManifestRow
{
    int line;
    QString connection;
    QString remoteRoot;    // M011
    QString remoteFolder;  // M012
    QString localFolder;   // M014
    QString name;          // M013
    QDateTime date;        // D000
    qint32 size;           // L001
};
QList<ManifestRow> ParseListManifest(const QString &csvText);

// Writes a new list database at outPath from the rows: T000 in manifest order with
// L000 = 1, 2, ..., M010 scrambled with the two key bytes, state columns 0; T001 empty.
// The database is built in a temporary file beside outPath and renamed into place only
// when complete, so a failure leaves no half-written list. An existing outPath is
// replaced only when replace is true.
void WriteListDatabase(const QList<ManifestRow> &rows, quint8 keyA, quint8 keyB, const QString &outPath,
                       bool replace);

}  // namespace qvn
