#pragma once
#include "authoring/csv.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qvn {

// The in-house master database's CD configuration tables, as the maker's staff set them
// up: one table per published site and path (named by CdConfigTableName), one row per
// file of a CD.

// One file of a CD manifest: the columns
//   cd, site_class, connection, variable_path, inhouse_path, fixed_path, name, size[, published]
// connection is the plain connection text of the site the customers fetch from
// (stored scrambled in サイト記号); an empty site_class is stored as Null; an empty size
// is taken from the in-house file inhouse_path + fixed_path + name; published (optional)
// is the time last published, yyyy-MM-dd HH:mm:ss. A first record whose first field is
// "cd" is the header and is skipped.
struct CdManifestRow
{
    int line = 0;
    qint32 cd = 0;
    QString siteClass;
    QString connection;
    QString variablePath;   // リンク元変動パス
    QString inhousePath;    // リンク元変動社内パス
    QString fixedPath;      // リンク元固定パス
    QString name;           // ファイル名
    std::optional<qint64> size;
    QDateTime published;    // invalid: Null
};
QList<CdManifestRow> ParseCdManifest(const QString &csvText);

// Creates the CD configuration table for host and path in the master database at
// masterPath (a file, or a PostgreSQL URL), creating the file when it does not exist. Returns the table's name.
// Raises ManifestError when the table exists already, DbError when the file is no
// database.
QString CreateCdTable(const QString &masterPath, const QString &host, const QString &path);

// Adds the rows to the CD configuration table for host and path, in one transaction
// (all rows or none). Returns the table's name. Raises ManifestError (naming the line)
// for a connection text that cannot be scrambled or a size that cannot be measured, and
// DbError when the database or the table is missing.
QString AddCdFiles(const QString &masterPath, const QString &host, const QString &path,
                   const QList<CdManifestRow> &rows, quint8 keyA, quint8 keyB);

}  // namespace qvn
