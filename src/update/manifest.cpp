/*
 * Turns CSV manifests into the files the updater reads. ParseCsv splits text into records with
 * their starting line numbers. ParseListManifest and ParseMainteEntries check those records and
 * convert them into rows or redirection entries. WriteListDatabase and MainteText write them out
 * with scrambled connection texts. Each failed check throws ManifestError with the record's line,
 * or 0 for file-level failures. Outputs are built under a temporary name and moved into place only
 * when complete.
 */
#include "update/manifest.h"

#include "common/unscramble.h"
#include "platform/database.h"
#include "platform/profile.h"
#include "update/listdb.h"
#include "update/sites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cstdio>

namespace qvn {

ManifestError::ManifestError(int line, const QString &message)
    : std::runtime_error((line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message).toStdString()),
      m_line(line), m_message(message)
{
}

QList<CsvRecord> ParseCsv(const QString &text)
{
    QList<CsvRecord> records;
    // line counts physical lines from 1 and advances at every line end, including those inside
    // quoted fields, so each record's startLine stays right after a multi-line field.
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // One record.
        const int startLine = line;
        // A line with nothing on it, ended by LF or CR LF, makes no record; a line holding only
        // spaces still gives a record with one field.
        if (text[i] == u'\n' || (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')) {
            i += text[i] == u'\r' ? 2 : 1;
            ++line;
            continue;  // empty line
        }
        // Only a # in the first column starts a comment. The rest of the line up to LF is skipped,
        // and a final comment with no LF moves i past n, ending the loop.
        if (text[i] == u'#') {
            while (i < n && text[i] != u'\n')
                ++i;
            ++i;
            ++line;
            continue;
        }
        QStringList fields;
        QString field;
        bool quoted = false;
        bool fieldWasQuoted = false;
        // Reads fields until the record's line end or the end of text, so text that stops without
        // a final line end still gives its last record.
        for (;;) {
            if (i >= n) {
                if (quoted)
                    throw ManifestError(startLine, QStringLiteral("a quoted field is not closed"));
                fields << field;
                break;
            }
            const QChar c = text[i];
            if (quoted) {
                if (c == u'"') {
                    // Inside quotes, a doubled quote stands for one quote character: "a""b" gives
                    // a"b.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                    } else {
                        quoted = false;
                        ++i;
                    }
                } else {
                    // Line ends inside quotes are kept in the field; the row parsers' field checks
                    // reject them later.
                    if (c == u'\n')
                        ++line;
                    field += c;
                    ++i;
                }
                continue;
            }
            // A quote opens quoting only at the very start of a field, so in ab"c it is an
            // ordinary character. Characters after a closing quote are appended unquoted: "ab"cd
            // gives abcd.
            if (c == u'"' && field.isEmpty() && !fieldWasQuoted) {
                quoted = fieldWasQuoted = true;
                ++i;
            } else if (c == u',') {
                fields << field;
                field.clear();
                fieldWasQuoted = false;
                ++i;
            } else if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
                fields << field;
                i += 2;
                ++line;
                break;
            } else if (c == u'\n') {
                fields << field;
                ++i;
                ++line;
                break;
            } else {
                field += c;
                ++i;
            }
        }
        records.append({startLine, fields});
    }
    return records;
}

namespace {

QDateTime parseManifestDate(const QString &text)
{
    // The text is trimmed and the formats are tried in order, with the first valid result winning.
    // A format without a time gives the start of that day.
    static const char *formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss",
                                    "yyyy-MM-dd HH:mm", "yyyy/MM/dd HH:mm", "yyyy-MM-dd", "yyyy/MM/dd"};
    for (const char *f : formats) {
        const QDateTime t = QDateTime::fromString(text.trimmed(), QString::fromLatin1(f));
        if (t.isValid())
            return t;
    }
    return {};
}

bool hasLineBreakOrNul(const QString &s)
{
    // CR, LF or NUL in a field would break the line-based outputs, so each one makes the field
    // unusable.
    return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(0));
}

}  // namespace

QList<ManifestRow> ParseListManifest(const QString &csvText)
{
    QList<ManifestRow> rows;
    const auto records = ParseCsv(csvText);
    for (int r = 0; r < records.size(); ++r) {
        const auto &rec = records[r];
        // Only the first record may be a header, recognised by its first field "connection"; a
        // later record like it is checked as an ordinary row.
        if (r == 0 && !rec.fields.isEmpty() && rec.fields[0].trimmed() == QLatin1String("connection"))
            continue;
        // Exactly seven fields are required, so a trailing comma, which adds an empty eighth
        // field, is an error.
        if (rec.fields.size() != 7)
            throw ManifestError(rec.line, QStringLiteral("expected 7 columns (connection, remote_root, "
                                                         "remote_folder, local_folder, name, date, size), found %1")
                                              .arg(rec.fields.size()));
        for (const QString &f : rec.fields) {
            if (hasLineBreakOrNul(f))
                throw ManifestError(rec.line, QStringLiteral("a field holds a line break or NUL"));
        }
        ManifestRow row;
        row.line = rec.line;
        row.connection = rec.fields[0];
        row.remoteRoot = rec.fields[1];
        row.remoteFolder = rec.fields[2];
        row.localFolder = rec.fields[3];
        row.name = rec.fields[4];
        // The connection text is parsed only to check that it names a host; the row keeps the text
        // exactly as given.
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
        bool ok = false;
        const qint64 size = rec.fields[6].trimmed().toLongLong(&ok);
        // Reading 64 bits lets a value just over the 32-bit limit be reported instead of wrapped:
        // 2147483648 is rejected, 2147483647 accepted.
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
    // QTemporaryFile replaces the XXXXXX with a unique suffix, giving a name such as
    // list.db.a1B2c3.tmp in the target's folder.
    QTemporaryFile t(path + QStringLiteral(".XXXXXX.tmp"));
    t.setAutoRemove(false);
    if (!t.open())
        throw ManifestError(0, QStringLiteral("%1: cannot create a temporary file: %2").arg(path, t.errorString()));
    const QString name = t.fileName();
    t.close();
    // Opening and closing the file only reserves a unique name; removing it leaves that name free
    // for Database::create.
    QFile::remove(name);  // the database is created afresh under this name
    return name;
}

void replaceFile(const QString &from, const QString &to)
{
    // On POSIX, std::rename replaces an existing target in one step, whereas QFile::rename refuses
    // when the target exists.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw ManifestError(0, QStringLiteral("%1: cannot move the new file into place").arg(to));
}

}  // namespace

void WriteListDatabase(const QList<ManifestRow> &rows, quint8 keyA, quint8 keyB, const QString &outPath,
                       bool replace)
{
    // This check runs before any work, so without replace an existing file is never touched; with
    // replace, the old file stays until the final rename.
    if (!replace && QFileInfo::exists(outPath))
        throw ManifestError(0, QStringLiteral("%1 already exists (--force replaces it)").arg(outPath));
    const QString temp = siblingTempPath(outPath);
    try {
        // Everything goes into the temporary database first; any exception in this block removes
        // it and rethrows, so no half-written list ever reaches outPath.
        auto db = Database::create(Workspace{}, temp, ListConnectString());
        CreateListTables(*db);
        // All rows are added in one transaction, committed only after the last row.
        Transaction t(*db);
        auto rs = db->openRecordset(QStringLiteral("T000"));
        // L000 numbers the rows from 1 in manifest order.
        qint32 number = 0;
        for (const auto &row : rows) {
            // Scrambling uses the same keys the reader will use with Unscramble.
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
            // The last three fields start at 0 for every row.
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
    // The rename has its own handler, so a failed move also leaves no temporary file behind.
    try {
        replaceFile(temp, outPath);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
}

QList<PlainRedirection> ParseMainteEntries(const QString &csvText)
{
    QList<PlainRedirection> entries;
    const auto records = ParseCsv(csvText);
    for (int r = 0; r < records.size(); ++r) {
        const auto &rec = records[r];
        // Same header rule as the list manifest, with "table" as the first header field.
        if (r == 0 && !rec.fields.isEmpty() && rec.fields[0].trimmed() == QLatin1String("table"))
            continue;
        if (rec.fields.size() != 5)
            throw ManifestError(rec.line, QStringLiteral("expected 5 columns (table, from_connection, from_path, "
                                                         "to_connection, to_path), found %1")
                                              .arg(rec.fields.size()));
        for (const QString &f : rec.fields) {
            if (hasLineBreakOrNul(f))
                throw ManifestError(rec.line, QStringLiteral("a field holds a line break or NUL"));
        }
        PlainRedirection e;
        e.line = rec.line;
        // The table name is trimmed and lowered before comparing, so " Data " counts as data; the
        // error message shows the field as written.
        const QString table = rec.fields[0].trimmed().toLower();
        if (table != QLatin1String("list") && table != QLatin1String("data"))
            throw ManifestError(rec.line, QStringLiteral("the table must be \"list\" or \"data\", not \"%1\"")
                                              .arg(rec.fields[0]));
        e.data = table == QLatin1String("data");
        e.fromConnection = rec.fields[1];
        e.fromPath = rec.fields[2];
        e.toConnection = rec.fields[3];
        e.toPath = rec.fields[4];
        // An empty "From Url" ends the table for every reader: entries after it would
        // silently never be read.
        if (e.fromConnection.isEmpty())
            throw ManifestError(rec.line, QStringLiteral("from_connection is empty"));
        entries.append(e);
    }
    return entries;
}

// Section names are the table's name plus a number counted per table, with list entries first. One
// list entry and two data entries give List Setting1, Data Setting1 and Data Setting2.
QString MainteText(const QList<PlainRedirection> &entries, quint8 keyA, quint8 keyB)
{
    QString out;
    int n[2] = {0, 0};
    for (bool data : {false, true}) {
        for (const auto &e : entries) {
            if (e.data != data)
                continue;
            const QString from = Scramble(keyA, keyB, e.fromConnection);
            const QString to = Scramble(keyA, keyB, e.toConnection);
            if (Unscramble(keyA, keyB, from) != e.fromConnection || Unscramble(keyA, keyB, to) != e.toConnection)
                throw ManifestError(e.line, QStringLiteral("a connection text cannot be scrambled"));
            // The reader takes at most 1023 characters of a value; a longer one would be
            // cut and then never match.
            for (const QString &v : {from, e.fromPath, to, e.toPath}) {
                if (v.size() > kProfileValueMax)
                    throw ManifestError(e.line, QStringLiteral("a value is longer than %1 characters once written")
                                                    .arg(kProfileValueMax));
            }
            // n[data] uses false as index 0 and true as index 1, so each table keeps its own
            // count.
            out += QStringLiteral("[%1%2]\r\n").arg(QLatin1String(data ? "Data Setting" : "List Setting")).arg(++n[data]);
            out += QStringLiteral("From Url=") + from + QStringLiteral("\r\n");
            out += QStringLiteral("From Path=") + e.fromPath + QStringLiteral("\r\n");
            out += QStringLiteral("To   Url=") + to + QStringLiteral("\r\n");
            out += QStringLiteral("To   Path=") + e.toPath + QStringLiteral("\r\n");
        }
    }
    return out;
}

// QSaveFile writes to a temporary file and replaces path only on a successful commit. An open or
// commit failure throws with Qt's error text and leaves any old file as it was.
void WriteFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw ManifestError(0, QStringLiteral("%1: %2").arg(path, f.errorString()));
    // The result of write is not checked here; a write error makes commit fail, and that failure
    // throws.
    f.write(bytes);
    if (!f.commit())
        throw ManifestError(0, QStringLiteral("%1: %2").arg(path, f.errorString()));
}

}  // namespace qvn
