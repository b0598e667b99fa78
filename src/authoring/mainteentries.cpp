/*
 * Reads the five-column redirection CSV into PlainRedirection entries and writes them as a mainte
 * file. WriteMainteFile builds the text with MainteText and encodes it in the ANSI code page. It
 * checks the replace rule and only then writes the bytes through QSaveFile. Every failure is
 * reported as a ManifestError, and outPath is left untouched until the final commit.
 */
#include "authoring/mainteentries.h"

#include "platform/os/codepage.h"

#include <QFile>
#include <QSaveFile>

namespace qvn {

QList<PlainRedirection> ParseMainteEntries(const QString &csvText)
{
    QList<PlainRedirection> entries;
    const auto records = ParseCsv(csvText);
    for (int r = 0; r < records.size(); ++r) {
        const auto &rec = records[r];
        // Only the first record is checked for the "table" header.
        if (r == 0 && !rec.fields.isEmpty() && rec.fields[0].trimmed() == QLatin1String("table"))
            continue;
        if (rec.fields.size() != 5)
            throw ManifestError(rec.line, QStringLiteral("expected 5 columns (table, from_connection, from_path, "
                                                         "to_connection, to_path), found %1")
                                              .arg(rec.fields.size()));
        RequireSingleLineFields(rec);
        PlainRedirection e;
        e.line = rec.line;
        // The table name is trimmed and lower-cased, so " List" and "DATA" are both accepted.
        const QString table = rec.fields[0].trimmed().toLower();
        if (table != QLatin1String("list") && table != QLatin1String("data"))
            throw ManifestError(rec.line, QStringLiteral("the table must be \"list\" or \"data\", not \"%1\"")
                                              .arg(rec.fields[0]));
        // Anything other than "data" has already been limited to "list", so one flag holds the
        // choice.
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

namespace {

// Writes a file through a temporary file and a rename.
void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file, and only a successful commit() renames it onto path;
    // without a commit the file is discarded.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw ManifestError(0, QStringLiteral("%1: %2").arg(path, f.errorString()));
    f.write(bytes);
    if (!f.commit())
        throw ManifestError(0, QStringLiteral("%1: %2").arg(path, f.errorString()));
}

}  // namespace

void WriteMainteFile(const QList<PlainRedirection> &entries, quint8 keyA, quint8 keyB, const QString &outPath,
                     bool replace)
{
    QString text;
    try {
        // A MainteWriteError keeps its line and message, so the caller gets a single exception
        // type.
        text = MainteText(entries, keyA, keyB);
    } catch (const MainteWriteError &e) {
        throw ManifestError(e.line(), e.message());
    }
    // encodeAnsi returns an empty optional when some character has no form in the code page.
    const auto bytes = encodeAnsi(text);
    if (!bytes)
        throw ManifestError(0, QStringLiteral("a path holds a character the code page %1 cannot write")
                                   .arg(ansiCodePage()));
    // The existence check comes after the text is built, so entry errors are reported even when
    // outPath exists.
    if (!replace && QFile::exists(outPath))
        throw ManifestError(0, QStringLiteral("%1 already exists (--force replaces it)").arg(outPath));
    writeFileAtomically(outPath, *bytes);
}

}  // namespace qvn
