#include "ftp/transfer.h"

#include "platform/crypto/sha256.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "base/text.h"
#include "platform/os/clock.h"
#include "platform/net/ftpreply.h"
#include "platform/os/yield.h"
#include "window/d000f.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <limits>

namespace qvn {

namespace {

const QString kWait = QStringLiteral("Wait ....");
constexpr double kAbortWaitSeconds = 10;
constexpr int kSizeQueryWaitMs = 10000;
constexpr int kMaxRetrieveCalls = 20;

qint16 toResult(qint32 v)
{
    if (v > std::numeric_limits<qint16>::max())
        return std::numeric_limits<qint16>::max();
    if (v < std::numeric_limits<qint16>::min())
        return std::numeric_limits<qint16>::min();
    return qint16(v);
}

qint64 localSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return 0;
    return info.size();
}

// Arms the window's stall timers and resets its progress display for a new transfer.
void startTransferDisplay(D000F &w)
{
    w.xferTimer(0).setInterval(30000);
    w.xferTimer(0).setEnabled(true);
    w.xferTimer(1).setInterval(60000);
    w.xferTimer(1).setEnabled(true);
}

void resetProgressLabels(D000F &w)
{
    w.lblCount.setCaption(QStringLiteral("0"));
    w.lblPercent.setCaption(QStringLiteral("0"));
    w.lblRate.setCaption(kWait);
    w.lblStart.setCaption(FormatDate(Now(), "hh:mm:ss"));
    w.lblTime.setCaption(kWait);
    w.lblTime.Tag = QStringLiteral("0");
    w.gStart = roundToInt32(SecondsSinceMidnight());
}

}  // namespace

qint32 ReplyToResult(const QString &reply)
{
    const qsizetype blank = reply.indexOf(u' ');
    if (blank <= 0 || blank > 9)
        return -2;
    qint32 value = 0;
    for (qsizetype i = 0; i < blank; ++i) {
        const QChar c = reply[i];
        if (c < u'0' || c > u'9')
            return -2;
        value = value * 10 + (c.unicode() - u'0');
    }
    return -value;
}

qint16 RetrieveFile(D000F &w, const QString &host, const QString &user, const QString &password,
                    const QString &remotePath, const QString &localPath, qint32 &size, qint32 &timeoutSeconds)
{
    qint64 wide = size;
    const qint16 result = RetrieveFile(w, host, user, password, remotePath, localPath, wide, timeoutSeconds, {});
    size = wide > std::numeric_limits<qint32>::max() ? std::numeric_limits<qint32>::max() : qint32(wide);
    return result;
}

qint16 RetrieveFile(D000F &w, const QString &, const QString &, const QString &, const QString &remotePath,
                    const QString &localPath, qint64 &size, qint32 &timeoutSeconds, const TransferBounds &bounds)
{
    FtpControl &ftp = *w.Ftp1;
    qint32 result = 0;
    startTransferDisplay(w);
    ftp.Passive = true;
    ftp.Type = 1;
    resetProgressLabels(w);

    // The bound holds for this transfer only; the byte count feeds the rate watch.
    const qint64 previousBound = ftp.MaxRetrieveSize;
    ftp.MaxRetrieveSize = bounds.maxBytes;
    ftp.RetrieveDigest = bounds.digest;
    if (bounds.digest)
        bounds.digest->reset();  // also when the control refuses the call before any transfer
    qint64 received = 0;
    const QMetaObject::Connection counting = QObject::connect(
        &ftp, &FtpControl::Progress, &ftp, [&received](int command, int status, const QString &, qint32 count, qint32) {
            if (command == FtpCmd::Retr && status == FtpStatus::Working)
                received = count;
        });
    const auto restore = qScopeGuard([&] {
        QObject::disconnect(counting);
        ftp.MaxRetrieveSize = previousBound;
        ftp.RetrieveDigest = nullptr;
    });

    w.lngResCount = roundToInt32(size * 0.8);
    size = 0;
    w.intDownLoad = 0;
    // A flag left by an earlier failure must not fail this transfer before it starts.
    w.intFtpError = 0;

    // The control may lower the offset to what the local file really holds.
    const qint64 startAt = bounds.resumeFrom >= 0 ? bounds.resumeFrom : qint64(w.lngResCount);
    qint64 offset = startAt;
    int err = ftp.Retrieve(remotePath, localPath, offset);
    w.lngResCount = qint32(std::min<qint64>(offset, std::numeric_limits<qint32>::max()));
    w.AddLog(QStringLiteral("Retrieve:") + localPath + kCrLf);

    // Busy: the previous command is still running; drop it and try again, up to 20 calls.
    for (int attempt = 0; err != 0;) {
        if (attempt >= kMaxRetrieveCalls - 1 || err != FtpErr::Busy) {
            result = err;
            ftp.Abort();
            break;
        }
        ftp.AbortCommand();
        offset = startAt;
        err = ftp.Retrieve(remotePath, localPath, offset);
        w.lngResCount = qint32(std::min<qint64>(offset, std::numeric_limits<qint32>::max()));
        ++attempt;
    }
    if (err != 0)
        return toResult(result);

    const double t0 = roundToInt32(SecondsSinceMidnight());
    if (w.intFtpError) {
        result = ReplyToResult(w.strReply);
        ftp.Abort();
        return toResult(result);
    }
    RateWatch watch(bounds);
    watch.start(SecondsSinceMidnight(), 0);
    // After an abort of its own, the abort's error event is let in (at most 10 seconds)
    // and swallowed, so that it cannot fail the next operation of the run.
    auto swallowAbortError = [&] {
        const double start = SecondsSinceMidnight();
        while (!w.intFtpError && ElapsedBetween(start, SecondsSinceMidnight()).seconds <= kAbortWaitSeconds)
            yieldToEventLoop();
        w.intFtpError = 0;
    };
    while (w.intDownLoad == 0) {
        yieldToEventLoop();
        if (w.intFtpError) {
            result = ReplyToResult(w.strReply);
            // Past its bound the control has dropped the transfer itself and kept the
            // session, so that the caller can try again on the same connection.
            if (result != -FtpErr::TooLarge)
                ftp.Abort();
            break;
        }
        if (w.intCancel) {
            ftp.Abort();
            result = -1;
            break;
        }
        if (watch.tooSlow(SecondsSinceMidnight(), received)) {
            ftp.Abort();
            w.AddLog(QString::number(FtpErr::TooSlow) + QStringLiteral(" Transfer slower than ")
                     + QString::number(bounds.minimumRate) + QStringLiteral(" bytes a second over ")
                     + QString::number(bounds.rateWindowSeconds) + QStringLiteral(" seconds") + kCrLf);
            swallowAbortError();
            result = -FtpErr::TooSlow;
            break;
        }
        // The own time-out does not fire once midnight has passed during the wait.
        const Elapsed waited = ElapsedBetween(t0, SecondsSinceMidnight());
        if (timeoutSeconds >= 1 && !waited.crossedMidnight && waited.seconds > timeoutSeconds) {
            // Own time-out: abort and swallow the abort's error; the caller judges the
            // short file by its size.
            ftp.Abort();
            swallowAbortError();
            break;
        }
    }
    if (result == 0 || result == -1) {
        letPendingEventsRun();
        // A completed transfer knows the size it left: no second look at the file.
        const qint64 known = result == 0 ? ftp.RetrievedSize() : -1;
        size = known >= 0 ? known : localSize(localPath);
    } else if (result == -FtpErr::TooLarge || result == -FtpErr::TooSlow) {
        size = localSize(localPath);
    }
    return toResult(result);
}

qint16 StoreFile(D000F &w, const QString &, const QString &, const QString &, const QString &localPath,
                 const QString &remotePath, qint32 &size)
{
    FtpControl &ftp = *w.Ftp1;
    qint32 result = 0;
    startTransferDisplay(w);
    ftp.Passive = true;
    ftp.Type = 1;
    // A flag left behind earlier (a refused MKD for a folder that exists, a failed
    // size query) must not fail this store.
    w.intFtpError = 0;
    QString typeReply;
    ftp.Command(QStringLiteral("TYPE I"), typeReply);  // its reply is not examined
    resetProgressLabels(w);

    w.lngResCount = roundToInt32(size * 0.8);
    size = 0;
    w.intDownLoad = 0;

    ftp.StoreType = 0;
    const QString remote = remotePath.toLower();
    const int err = ftp.Store(remote, localPath);
    if (err != 0) {
        // Refused at once (not connected, unreadable local file, bad name): nothing
        // would ever end the wait below.
        return toResult(err);
    }
    // A store the server refuses (a 4xx or 5xx reply) ends only that command: the
    // control connection stays logged in, so the next file of the session can still be
    // stored. A connection that broke has been closed by the control already.
    if (w.intFtpError) {
        ftp.AbortCommand();
        result = ReplyToResult(w.strReply);
    } else {
        // No time-out of its own: a stalled upload is ended by the window's activity timer.
        while (w.intDownLoad == 0) {
            yieldToEventLoop();
            if (w.intFtpError) {
                ftp.AbortCommand();
                result = ReplyToResult(w.strReply);
                break;
            }
            if (w.intCancel) {
                ftp.Abort();
                result = -1;
                break;
            }
        }
    }
    if (result == 0 || result == -1) {
        w.lngSize = -1;
        const qint16 errorBefore = w.intFtpError;
        // Command waits for the reply itself; the raised Timeout bounds that wait.
        QString reply;
        const int savedTimeout = ftp.Timeout;
        ftp.Timeout = kSizeQueryWaitMs;
        ftp.Command(QStringLiteral("SIZE ") + remote, reply);
        ftp.Timeout = savedTimeout;
        if (reply.left(4) == u"213 ") {
            const auto value = ftp::parseSizeReply(reply.toUtf8());
            size = value && *value <= std::numeric_limits<qint32>::max() ? qint32(*value) : 0;
        }
        // A refused size query shows as size 0, the mismatch the caller looks for; it
        // is not an error that should fail the next operation.
        if (!errorBefore)
            w.intFtpError = 0;
    }
    return toResult(result);
}

}  // namespace qvn
