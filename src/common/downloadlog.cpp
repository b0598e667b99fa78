#include "common/downloadlog.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "platform/os/files.h"
#include "platform/os/yield.h"
#include "window/d000f.h"

#include <QFile>

#include <algorithm>

namespace qvn {

QString DownloadLogPath(const QString &folder)
{
    return nativePath(folder) + FormatDate(Now(), "yymmdd") + QStringLiteral("Download.Log");
}

void WriteDownloadLog(const QString &text, const QString &folder)
{
    const QString path = DownloadLogPath(folder);
    const QByteArray bytes = encodeAnsiLossy(text + QStringLiteral("\r\n"));
    QFile f(path);
    // One write of the whole block in append mode: blocks of runs never interleave or
    // overwrite each other. The log holds site passwords: it is created readable by its
    // owner only, and a log made with wider rights is tightened (where the file system
    // keeps no rights, the log is still written).
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append, kPrivateFile))
        throw LogFileError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    f.setPermissions(kPrivateFile);
    if (f.write(bytes) != bytes.size() || !f.flush())
        throw LogFileError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    f.close();
}

void WaitWithCountdown(D000F &window, qint32 seconds, const QString &reason)
{
    if (!reason.isEmpty()) {
        window.lblFileName.setCaption(reason);
        for (UiLabel *figure : {&window.lblCount, &window.lblPercent, &window.lblRate})
            figure->setCaption(QString());
    }
    // Seconds since midnight in single precision, as the wait has always counted them.
    const float start = static_cast<float>(SecondsSinceMidnight());
    const float end = start + static_cast<float>(seconds);
    window.lblStart.setCaption(FormatDate(Now(), "yy/mm/dd hh:mm"));
    for (;;) {
        if (static_cast<float>(SecondsSinceMidnight()) >= end)
            return;
        yieldToEventLoop();
        const float now = static_cast<float>(SecondsSinceMidnight());
        if (ElapsedBetween(start, now).crossedMidnight)  // the wait ends at midnight
            return;
        if (window.intCancel)
            return;
        // The time can pass the end during the yield; the display stops at 0:0:0.
        const qint64 remaining = std::max<qint64>(0, static_cast<qint64>(roundHalfEven(end - now)));
        window.lblTime.setCaption(QStringLiteral("%1:%2:%3")
                                      .arg(remaining / 3600)
                                      .arg((remaining / 60) % 60)
                                      .arg(remaining % 60));
    }
}

}  // namespace qvn
