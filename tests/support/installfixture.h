#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include "common/installation.h"
#include <source_location>

namespace qvn::test {

// One row of a list database's T000 as a test writes it; the connection text is given
// plain and scrambled on the way in.
struct ListRow
{
    QString connection;  // "URL=...;UserName=...;Password=...;"
    QString root;        // M011
    QString subFolder;   // M012
    QString fileName;    // M013
    QString localFolder; // M014
    qint32 size = 0;     // L001
    qint16 state = 3;    // I000
    qint16 progress = 0; // I001
};

// A row as read back from T000.
struct StoredRow
{
    QString fileName;
    QString localFolder;
    qint32 size = 0;
    QVariant localSize;  // L002
    QVariant completed;  // D001
    qint32 state = 0;
    qint32 progress = 0;
};

// An installation for in-process runs: <base>/App/sys as the program folder (AppPath),
// <base>/App as the setup path, <base>/App/Dload, a private settings store, program
// number 123, the scrambling keys, and a harmless shutdown command, all in its own
// Installation (inst); each test makes its own.
// The box an installation that failed shows for file, as the customer reads it.
QString FailureBox(const QString &file);

class InstallFixture
{
public:
    InstallFixture();
    Installation inst;
    bool isValid() const { return m_dir.isValid(); }
    QString base() const { return m_dir.path(); }
    QString setup() const { return m_dir.path() + QStringLiteral("/App"); }
    QString dload() const { return setup() + QStringLiteral("/Dload/"); }
    QString listPath() const { return dload() + QStringLiteral("000123.mdb"); }

    // Scrambles a plain connection text with the fixture's keys.
    static QString scramble(const QString &plain);
    static QString connection(const QString &host, const QString &user, const QString &password);

    // Creates the list database with its tables and rows; speed, when not negative,
    // becomes the "速度" event row.
    void writeList(const QList<ListRow> &rows, qint32 speed = -1) const;
    // Settings of a quiet run: the consent answer already given (no question, no upload),
    // the completion flags (nothing after the log unless they ask), no minimum-speed watch.
    void quietSettings(const QString &consent = QStringLiteral("01"), const QString &flg = QStringLiteral("0120")) const;
    QList<StoredRow> readRows() const;
    QStringList eventNames() const;
    // The day's download log of a folder, decoded from the ANSI code page; read with the
    // rules of support/files.h (a missing log fails the test).
    static QString downloadLog(const QString &folder, std::source_location where = std::source_location::current());

private:
    QTemporaryDir m_dir;
};

}  // namespace qvn::test
