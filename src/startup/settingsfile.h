#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace qvn {

// Splits the text of qv.ini into its items: items are separated by line ends and by
// commas; leading blanks are dropped; an item in double quotes loses them (and may hold
// commas).
QStringList SplitSettingsItems(const QString &text);

// Values read from qv.ini.
struct SettingsFileValues
{
    QString programNoText;
    qint32 programNo = 0;
    QString keyByteText;
    QString regPrefix;
};

// Applies the items of qv.ini to values: key = text before the first "=", the later of
// two equal keys wins, items without "=" are skipped. Each unknown key is passed to
// warn (in order). Returns false, with a message in *error, when "プログラム" is not a
// whole number that fits 32 bits, or when "レジストリ" holds "\", "/" or is "." or "..".
bool ApplySettingsItems(const QStringList &items, SettingsFileValues &values,
                        const std::function<void(const QString &key)> &warn, QString *error);

// The text of the warning box for an unknown key.
QString UnknownSettingsKeyMessage(const QString &key);

// Reads the run mode from the command line: a signed 16-bit whole number, blanks around
// it allowed, a fraction rounded to the nearest integer (halves to even). nullopt-like
// false for anything else.
bool ParseRunMode(const QString &commandLine, qint16 *mode);

}  // namespace qvn
