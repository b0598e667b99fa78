#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace qvn {

// An input error of the maker's tools, naming the line it was found on (1-based; 0
// when it is about the input as a whole).
class ManifestError : public std::runtime_error
{
public:
    ManifestError(int line, const QString &message);
    int line() const { return m_line; }
    QString message() const { return m_message; }

private:
    int m_line;
    QString m_message;
};

// Splits CSV text into records of fields: "," between fields, double quotes around a
// field that holds "," or a quote (a quote inside is doubled), CR LF or LF between
// records. Empty lines and lines starting with "#" are skipped. Each record keeps the
// number of the line it starts on. Raises ManifestError for an unterminated quote.
struct CsvRecord
{
    int line;
    QStringList fields;
};
QList<CsvRecord> ParseCsv(const QString &text);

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

// One redirection entry in plain form, for writing mainte.txt.
struct PlainRedirection
{
    int line;
    bool data;  // false: "List Setting" table, true: "Data Setting" table
    QString fromConnection;
    QString fromPath;
    QString toConnection;
    QString toPath;
};
// Records of: table ("list" or "data"), from_connection, from_path, to_connection, to_path.
QList<PlainRedirection> ParseMainteEntries(const QString &csvText);
// The mainte.txt text for the entries (connection texts scrambled), sections numbered
// from 1 in each table in the order given.
QString MainteText(const QList<PlainRedirection> &entries, quint8 keyA, quint8 keyB);

// Writes a file through a temporary file and a rename.
void WriteFileAtomically(const QString &path, const QByteArray &bytes);

}  // namespace qvn
