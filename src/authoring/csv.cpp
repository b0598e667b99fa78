/*
 * Reads the authoring CSV format and reports input errors by line. ManifestError prefixes its text
 * with the line number when there is one, while message() keeps the bare text. ParseCsv runs a
 * character-by-character state machine over the whole text and returns each record with the line
 * it starts on. Callers then run RequireSingleLineFields on each record before using its fields.
 */
#include "authoring/csv.h"

namespace qvn {

// A line of 0 leaves the "line N: " prefix out of what() entirely.
ManifestError::ManifestError(int line, const QString &message)
    : std::runtime_error((line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message).toStdString()),
      m_line(line), m_message(message)
{
}

QList<CsvRecord> ParseCsv(const QString &text)
{
    QList<CsvRecord> records;
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // One record.
        const int startLine = line;
        // Only an LF or a CR LF at the very start of a record counts as an empty line; a lone CR
        // starts a record.
        if (text[i] == u'\n' || (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')) {
            i += text[i] == u'\r' ? 2 : 1;
            ++line;
            continue;  // empty line
        }
        // A "#" counts as a comment only at the start of a record; inside a field it is an
        // ordinary character.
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
        for (;;) {
            // Text that ends without a line break still closes the last record, so "a," yields the
            // two fields "a" and "".
            if (i >= n) {
                if (quoted)
                    throw ManifestError(startLine, QStringLiteral("a quoted field is not closed"));
                fields << field;
                break;
            }
            const QChar c = text[i];
            if (quoted) {
                if (c == u'"') {
                    // A doubled quote inside a quoted field adds one quote character; a single
                    // quote closes the quoting.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                    } else {
                        quoted = false;
                        ++i;
                    }
                } else {
                    // Line breaks inside a quoted field advance the line count, so later records
                    // keep correct numbers while this record keeps startLine.
                    if (c == u'\n')
                        ++line;
                    field += c;
                    ++i;
                }
                continue;
            }
            // A quote opens quoting only at the start of a field and only once per field: "a"b
            // gives ab, and ab"c keeps its quote as a literal.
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

void RequireSingleLineFields(const CsvRecord &record)
{
    for (const QString &f : record.fields) {
        // Quoted fields may hold CR, LF or NUL after parsing, so this check catches them
        // afterwards.
        if (f.contains(u'\r') || f.contains(u'\n') || f.contains(QChar(0)))
            throw ManifestError(record.line, QStringLiteral("a field holds a line break or NUL"));
    }
}

}  // namespace qvn
