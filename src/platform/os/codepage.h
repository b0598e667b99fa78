#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace qvn {

// The system's "ANSI" code page, used for qv.ini, mainte.txt, test files, logs and the
// environment report. CP932 (Shift-JIS) unless qvn.conf names another one.
void setAnsiCodePage(const QString &name);
QString ansiCodePage();

// Strict conversions: nullopt when the bytes (or characters) have no mapping.
std::optional<QString> decodeAnsi(const QByteArray &bytes);
std::optional<QByteArray> encodeAnsi(const QString &text);

// True when the named code page can be used on this machine.
bool codePageAvailable(const QString &name);

// Lenient encoding for log files: characters without a mapping become "?".
QByteArray encodeAnsiLossy(const QString &text);

}  // namespace qvn
