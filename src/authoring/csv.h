#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace qvn {

// The maker's authoring tools read plain CSV files (UTF-8) written by staff and turn
// them into the files the updater consumes.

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

// Raises ManifestError when a field of the record holds a line break or NUL: the files
// written from these fields keep one value per line.
void RequireSingleLineFields(const CsvRecord &record);

}  // namespace qvn
