#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

namespace qvn {

// The publishing run's upload log: a text file in the program folder named after the
// run's start stamp ("yy_mm_dd-hh_mm_ss.log"), opened for appending and kept open for
// the run, one line per record, CR LF ends, in the ANSI code page. Every line begins
// with the log name, a comma and the time of day.
class UploadLog
{
public:
    // The log name of a run that starts at t: "yy_mm_dd-hh_mm_ss".
    static QString NameFor(const QDateTime &t);

    UploadLog(const QString &folder, const QString &name);
    ~UploadLog();
    UploadLog(const UploadLog &) = delete;
    UploadLog &operator=(const UploadLog &) = delete;

    QString name() const { return m_name; }
    QString path() const { return m_file.fileName(); }
    bool isOpen() const { return m_file.isOpen(); }
    // The file number the window keeps in lngLogFile while the log is open.
    qint32 fileNumber() const { return m_file.isOpen() ? m_file.handle() : 0; }

    // Opens (creates) the file for appending, readable by its owner only. Raises RunError
    // when it cannot.
    void open();
    void close();

    // An event line: name, ",", time, then the text (which begins with a comma).
    void event(const QString &text);
    // An error line: name, ",", time, ",", the message, then the ending (",エラー", or
    // ",エラー " and a result code for a failed store).
    void error(const QString &message, const QString &ending = QStringLiteral(",エラー"));
    // A line of its own after the name, the comma and the time (the upload line).
    void line(const QString &afterTime);

    // Appends bytes as they are (the window's error event writes its own lines). A
    // failure is kept, not raised: the next line the run writes raises it.
    void writeRaw(const QByteArray &bytes);
    bool failed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

private:
    void write(const QString &afterName);

    QString m_name;
    QFile m_file;
    QString m_failure;
};

}  // namespace qvn
