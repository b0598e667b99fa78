/*
 * Turns a CSV manifest of CD files into checked rows, creates the CD configuration table for a
 * host and path in the master database, and fills that table from the rows. ParseCdManifest
 * validates each column and fails with ManifestError naming the line. CreateCdTable must run
 * before AddCdFiles, which refuses a missing table. AddCdFiles writes every row inside one
 * transaction, stores each connection text scrambled with the two key bytes, and measures a file's
 * size on disk when the manifest leaves the size blank.
 */
#include "authoring/cdtable.h"

#include "common/unscramble.h"
#include "platform/db/databaseurl.h"
#include "platform/db/database.h"
#include "platform/os/files.h"
#include "lists/listdb.h"
#include "lists/sites.h"

#include <QFileInfo>

namespace qvn {

namespace {

QDateTime parsePublished(const QString &text)
{
    // The formats are tried in order and the first valid parse wins; a text matching none of them
    // gives an invalid QDateTime, which the caller reports as an error.
    static const char *formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss"};
    for (const char *f : formats) {
        const QDateTime t = QDateTime::fromString(text.trimmed(), QString::fromLatin1(f));
        if (t.isValid())
            return t;
    }
    return {};
}

}  // namespace

QList<CdManifestRow> ParseCdManifest(const QString &csvText)
{
    QList<CdManifestRow> rows;
    const auto records = ParseCsv(csvText);
    for (int r = 0; r < records.size(); ++r) {
        const auto &rec = records[r];
        // Only the first record can be the header; a later record starting with "cd" fails at the
        // CD number check.
        if (r == 0 && !rec.fields.isEmpty() && rec.fields[0].trimmed() == QLatin1String("cd"))
            continue;
        // The ninth column (published) is optional, so both 8 and 9 fields are accepted.
        if (rec.fields.size() != 8 && rec.fields.size() != 9)
            throw ManifestError(rec.line, QStringLiteral("expected 8 or 9 columns (cd, site_class, connection, "
                                                         "variable_path, inhouse_path, fixed_path, name, size"
                                                         "[, published]), found %1")
                                              .arg(rec.fields.size()));
        RequireSingleLineFields(rec);
        CdManifestRow row;
        row.line = rec.line;
        bool ok = false;
        row.cd = rec.fields[0].trimmed().toInt(&ok);
        // The CD number must fit a signed 16-bit value; "40000" parses but is refused here.
        if (!ok || row.cd < -32768 || row.cd > 32767)
            throw ManifestError(rec.line, QStringLiteral("bad CD number \"%1\"").arg(rec.fields[0]));
        row.siteClass = rec.fields[1];
        row.connection = rec.fields[2];
        // A connection text that yields no host is refused here, before anything is written.
        if (ParseConnectionText(row.connection).host.isEmpty())
            throw ManifestError(rec.line, QStringLiteral("the connection text has no URL=...; item: \"%1\"")
                                              .arg(row.connection));
        row.variablePath = rec.fields[3];
        row.inhousePath = rec.fields[4];
        row.fixedPath = rec.fields[5];
        row.name = rec.fields[6];
        if (row.name.isEmpty())
            throw ManifestError(rec.line, QStringLiteral("the file name is empty"));
        // A blank size leaves row.size empty, and AddCdFiles then measures the file instead.
        const QString size = rec.fields[7].trimmed();
        if (!size.isEmpty()) {
            const qint64 v = size.toLongLong(&ok);
            if (!ok || v < 0)
                throw ManifestError(rec.line, QStringLiteral("bad size \"%1\"").arg(rec.fields[7]));
            row.size = v;
        }
        // A ninth column that is blank leaves published invalid, which AddCdFiles stores as Null.
        if (rec.fields.size() == 9 && !rec.fields[8].trimmed().isEmpty()) {
            row.published = parsePublished(rec.fields[8]);
            if (!row.published.isValid())
                throw ManifestError(rec.line, QStringLiteral("bad time \"%1\" (use yyyy-MM-dd HH:mm:ss)")
                                                  .arg(rec.fields[8]));
        }
        rows.append(row);
    }
    return rows;
}

namespace {

// The table's name, or ManifestError naming what the host and path may hold.
QString checkedTableName(const QString &host, const QString &path)
{
    // The optional is empty when host and path cannot form a table name.
    const auto table = CdConfigTableName(host, path);
    if (!table)
        throw ManifestError(0, QStringLiteral("the host \"%1\" and path \"%2\" cannot name a CD configuration table "
                                              "(only ASCII letters, digits, \"_\", \"-\", \".\" and \"/\")")
                                   .arg(host, path));
    return *table;
}

}  // namespace

QString CreateCdTable(const QString &masterPath, const QString &host, const QString &path)
{
    const QString table = checkedTableName(host, path);
    // A database on a server is there already: its tables are added to it.
    const bool there = isDatabaseUrl(masterPath) || QFileInfo::exists(masterPath);
    auto db = there ? Database::open(Workspace{}, masterPath, false, false, ListConnectString())
                    : Database::create(Workspace{}, masterPath, ListConnectString());
    // An existing table is never overwritten or extended by this call.
    if (db->hasTable(table))
        throw ManifestError(0, QStringLiteral("%1: the table %2 exists already").arg(masterPath, table));
    CreateCdConfigTable(*db, table);
    db->close();
    return table;
}

QString AddCdFiles(const QString &masterPath, const QString &host, const QString &path,
                   const QList<CdManifestRow> &rows, quint8 keyA, quint8 keyB)
{
    const QString table = checkedTableName(host, path);
    auto db = Database::open(Workspace{}, masterPath, false, false, ListConnectString());
    if (!db->hasTable(table))
        throw ManifestError(0, QStringLiteral("%1: no table %2 (create-master makes it)").arg(masterPath, table));
    // The transaction is committed only after every row is written; an exception thrown earlier
    // leaves the commit unreached.
    Transaction t(*db);
    auto rs = db->openTable(table);
    for (const auto &row : rows) {
        // The scrambled text is unscrambled again and compared, so a connection that cannot
        // survive the round trip fails with the manifest line.
        const QString scrambled = Scramble(keyA, keyB, row.connection);
        if (Unscramble(keyA, keyB, scrambled) != row.connection)
            throw ManifestError(row.line, QStringLiteral("the connection text cannot be scrambled"));
        qint64 size = 0;
        // This tests whether a size was given, not its value, so an explicit size of 0 is stored
        // as 0 without touching the disk.
        if (row.size) {
            size = *row.size;
        } else {
            // The run finds the file as it does: "/" in the stored folders becomes "\".
            QString folder = row.inhousePath + row.fixedPath;
            // With inhousePath "a/", fixedPath "b/" and name "f", the folder becomes "a\b\", is
            // passed through nativePath, and "f" is appended.
            const QFileInfo file(nativePath(folder.replace(u'/', u'\\')) + row.name);
            if (!file.isFile())
                throw ManifestError(row.line, QStringLiteral("no size given and no file %1").arg(file.filePath()));
            size = file.size();
        }
        rs->addNew();
        rs->setField(QStringLiteral("ＣＤ"), row.cd);
        // An empty site class is stored as Null rather than as an empty string.
        rs->setField(QStringLiteral("サイト区分"), row.siteClass.isEmpty() ? QVariant() : QVariant(row.siteClass));
        rs->setField(QStringLiteral("サイト記号"), scrambled);
        rs->setField(QStringLiteral("リンク元変動パス"), row.variablePath);
        rs->setField(QStringLiteral("リンク元変動社内パス"), row.inhousePath);
        rs->setField(QStringLiteral("リンク元固定パス"), row.fixedPath);
        rs->setField(QStringLiteral("ファイル名"), row.name);
        rs->setField(QStringLiteral("サイズ"), size);
        // An invalid published time, meaning the column was absent or blank, is stored as Null.
        rs->setField(QStringLiteral("更新日時"), row.published.isValid() ? QVariant(row.published) : QVariant());
        rs->update();
    }
    rs->close();
    t.commit();
    db->close();
    return table;
}

}  // namespace qvn
