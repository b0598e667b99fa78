/*
 * Reads the seven-column list manifest into ManifestRow values and writes them as a new list
 * database. WriteListDatabase builds the database under a temporary name in the target's folder,
 * creates the list tables, and fills T000 in one transaction. It then moves the finished file onto
 * outPath. On any failure, whether while building or while moving, the temporary file is removed
 * and the exception is passed on. An existing outPath is checked up front and is replaced only
 * when the caller asks for it.
 */
#include "authoring/listmanifest.h"

#include "common/localfiles.h"
#include "common/unscramble.h"
#include "platform/db/database.h"
#include "lists/listdb.h"
#include "lists/sites.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>


namespace qvn {

namespace {

QDateTime parseManifestDate(const QString &text)
{
    // The formats are tried in order; the date-only forms parse with a time of midnight.
    static const char *formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss",
                                    "yyyy-MM-dd HH:mm", "yyyy/MM/dd HH:mm", "yyyy-MM-dd", "yyyy/MM/dd"};
    for (const char *f : formats) {
        const QDateTime t = QDateTime::fromString(text.trimmed(), QString::fromLatin1(f));
        if (t.isValid())
            return t;
    }
    return {};
}

}  // namespace

QList<ManifestRow> ParseListManifest(const QString &csvText)
{
    QList<ManifestRow> rows;
    const auto records = ParseCsv(csvText);
    for (int r = 0; r < records.size(); ++r) {
        const auto &rec = records[r];
        // Only the first record is checked for the "connection" header.
        if (r == 0 && !rec.fields.isEmpty() && rec.fields[0].trimmed() == QLatin1String("connection"))
            continue;
        // Exactly seven fields are required; there are no optional columns here.
        if (rec.fields.size() != 7)
            throw ManifestError(rec.line, QStringLiteral("expected 7 columns (connection, remote_root, "
                                                         "remote_folder, local_folder, name, date, size), found %1")
                                              .arg(rec.fields.size()));
        RequireSingleLineFields(rec);
        ManifestRow row;
        row.line = rec.line;
        row.connection = rec.fields[0];
        row.remoteRoot = rec.fields[1];
        row.remoteFolder = rec.fields[2];
        row.localFolder = rec.fields[3];
        row.name = rec.fields[4];
        // The connection is parsed here only to confirm that it names a host; the row keeps the
        // plain text.
        const SiteLogin login = ParseConnectionText(row.connection);
        if (login.host.isEmpty())
            throw ManifestError(rec.line, QStringLiteral("the connection text has no URL=...; item: \"%1\"")
                                              .arg(row.connection));
        if (row.name.isEmpty())
            throw ManifestError(rec.line, QStringLiteral("the file name is empty"));
        row.date = parseManifestDate(rec.fields[5]);
        if (!row.date.isValid())
            throw ManifestError(rec.line, QStringLiteral("bad date \"%1\" (use yyyy-MM-dd HH:mm:ss)")
                                              .arg(rec.fields[5]));
        // The size is read as 64 bits so that a value such as "3000000000" can be refused rather
        // than wrapped when it is narrowed to qint32.
        bool ok = false;
        const qint64 size = rec.fields[6].trimmed().toLongLong(&ok);
        if (!ok || size < 0 || size > 2147483647)
            throw ManifestError(rec.line, QStringLiteral("bad size \"%1\" (a whole number of bytes up to 2147483647)")
                                              .arg(rec.fields[6]));
        row.size = static_cast<qint32>(size);
        rows.append(row);
    }
    return rows;
}

namespace {

// A temporary path beside the target, so the final rename stays on one file system.
QString siblingTempPath(const QString &path)
{
    // QTemporaryFile fills in XXXXXX to get an unused name; auto-removal is switched off so that
    // closing does not delete the file before its name is taken.
    QTemporaryFile t(path + QStringLiteral(".XXXXXX.tmp"));
    t.setAutoRemove(false);
    if (!t.open())
        throw ManifestError(0, QStringLiteral("%1: cannot create a temporary file: %2").arg(path, t.errorString()));
    const QString name = t.fileName();
    t.close();
    // Only the name is kept; Database::create then makes the file itself.
    QFile::remove(name);  // the database is created afresh under this name
    return name;
}

void replaceFile(const QString &from, const QString &to)
{
    if (!MoveFileReplacing(from, to))
        throw ManifestError(0, QStringLiteral("%1: cannot move the new file into place").arg(to));
}

}  // namespace

void WriteListDatabase(const QList<ManifestRow> &rows, quint8 keyA, quint8 keyB, const QString &outPath,
                       bool replace)
{
    // This is checked before any work starts, so a refused run creates no temporary file.
    if (!replace && QFileInfo::exists(outPath))
        throw ManifestError(0, QStringLiteral("%1 already exists (--force replaces it)").arg(outPath));
    const QString temp = siblingTempPath(outPath);
    try {
        auto db = Database::create(Workspace{}, temp, ListConnectString());
        CreateListTables(*db);
        Transaction t(*db);
        auto rs = db->openRecordset(QStringLiteral("T000"));
        // The counter is pre-incremented, so the first row gets L000 = 1 and the rest follow in
        // manifest order.
        qint32 number = 0;
        for (const auto &row : rows) {
            const QString scrambled = Scramble(keyA, keyB, row.connection);
            // A text that does not survive the round trip (a character outside the
            // scramble's byte range) would give the customer an empty connection.
            if (Unscramble(keyA, keyB, scrambled) != row.connection)
                throw ManifestError(row.line, QStringLiteral("the connection text cannot be scrambled"));
            rs->addNew();
            rs->setField(QStringLiteral("L000"), ++number);
            rs->setField(QStringLiteral("M010"), scrambled);
            rs->setField(QStringLiteral("M011"), row.remoteRoot);
            rs->setField(QStringLiteral("M012"), row.remoteFolder);
            rs->setField(QStringLiteral("M013"), row.name);
            rs->setField(QStringLiteral("M014"), row.localFolder);
            rs->setField(QStringLiteral("D000"), row.date);
            rs->setField(QStringLiteral("L001"), row.size);
            // L002, I000 and I001 start at 0 for each new row.
            rs->setField(QStringLiteral("L002"), 0);
            rs->setField(QStringLiteral("I000"), 0);
            rs->setField(QStringLiteral("I001"), 0);
            rs->update();
        }
        rs->close();
        t.commit();
        db->close();
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    // The move is guarded separately, so a refused rename also leaves no temporary file behind.
    try {
        replaceFile(temp, outPath);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
}

}  // namespace qvn
