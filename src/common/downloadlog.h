#pragma once
#include <QFileDevice>
#include <QString>
#include <stdexcept>

namespace qvn {

// Rights of the log files that carry site passwords: read and write for the owner only.
inline constexpr QFileDevice::Permissions kPrivateFile{QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ReadUser | QFileDevice::WriteUser};

class D000F;

// A log file that could not be written (missing folder, no permission, disk full).
class LogFileError : public std::runtime_error
{
public:
    explicit LogFileError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The per-day download log of a folder: folder + "yymmdd" of today + "Download.Log".
QString DownloadLogPath(const QString &folder);

// Appends text and CR LF to the day's download log in the ANSI code page (characters
// without a mapping become "?"), creating the file when needed (owner-only rights). A run calls it once,
// at its end, with the whole log box. Raises LogFileError when the file cannot be
// written completely.
void WriteDownloadLog(const QString &text, const QString &folder);

// Pauses for the given seconds while lblStart shows when the wait began ("yy/mm/dd
// hh:mm") and lblTime the time left as H:M:S without leading zeros. Returns when the
// time is up, when intCancel is set (it stays set), or when the clock passes midnight.
// With a reason, lblFileName shows it and the figures of the last transfer (bytes,
// percent, rate) are cleared, so the window and the console's progress line say what
// is being waited for instead of the last file.
void WaitWithCountdown(D000F &window, qint32 seconds, const QString &reason = QString());

}  // namespace qvn
