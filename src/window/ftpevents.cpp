// The window's handlers of the FTP control's events and of the two time-out timers.
// They are the only code that turns the control's reports into the public flags the
// FTP operations poll, and into the progress labels and the log box.
#include "base/elapsed.h"
#include "base/rounding.h"
#include "base/runmode.h"
#include "base/text.h"
#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "window/d000f.h"

#include <algorithm>

namespace qvn {
namespace {

// A transfer that has run this long without a rate measured from its data flow is
// judged by its rate since its start: by then its handshakes are a small part of it.
constexpr double kUnmeasuredFlowSeconds = 30;

// Bytes a second over the seconds given, rounded to whole seconds (0 when none passed).
qint64 rateOver(qint32 count, double seconds)
{
    const double elapsed = roundHalfEven(seconds);
    if (elapsed <= 0)
        return 0;
    return static_cast<qint64>(roundHalfEven(count / elapsed));
}

// The rate shown since gStart: not measured (0) once midnight has passed since then.
qint64 currentRate(qint32 gStart, qint32 count, double now)
{
    const Elapsed since = ElapsedBetween(gStart, now);
    return since.crossedMidnight ? 0 : rateOver(count, since.seconds);
}

}  // namespace

void D000F::Ftp1_Error(qint32 number, const QString &description)
{
    if (IsPublishingRunMode(intRunmode) && writeRunLogFile) {
        const QString line = strLogFile + QStringLiteral(",") + Now().toString(QStringLiteral("HH:mm:ss"))
                             + QStringLiteral(",Error = ") + QString::number(number) + QStringLiteral(",")
                             + description + kCrLf;
        writeRunLogFile(encodeAnsiLossy(line));
    }
    if (number == FtpErr::Notice)
        return;
    strReply = QString::number(number) + QStringLiteral(" ") + description;
    AddLog(strReply + kCrLf);
    intFtpError = -1;
    intLogout = -1;
}

void D000F::Ftp1_Progress(qint32 command, qint32 status, const QString &reply, qint32 count, qint32 size)
{
    AddLog(reply);
    strReply = reply;
    xferTimer(0).setEnabled(false);
    xferTimer(1).setEnabled(false);
    // Data events carry no reply text; a reply before any data sets a transfer up.
    if (status != FtpStatus::Working || (!reply.isEmpty() && count <= 0))
        lineRate.transferEnded();

    switch (status) {
    case FtpStatus::Ok:
        if (command == FtpCmd::Pass && reply.left(3) == u"230")
            intLogin = -1;
        else if (command == FtpCmd::Quit && reply.left(3) == u"221")
            intLogout = -1;
        else if (command == FtpCmd::Mkd)
            intMD = 1;
        else if ((command == FtpCmd::List || command == FtpCmd::Nlst) && Ftp1)
            AddLog(Ftp1->Listing.Text);
        if (command != FtpCmd::User && reply.left(3) == u"226")
            intDownLoad = 1;
        break;
    case FtpStatus::Working:
        if (command == FtpCmd::Retr || command == FtpCmd::Stor || command == FtpCmd::Stou
            || command == FtpCmd::Appe) {
            const qint64 done = qint64(lngResCount) + count;
            lblCount.setCaption(QString::number(done));
            if (size >= 1)
                lblPercent.setCaption(QString::number(qint64(roundHalfEven(double(done) / size * 100)))
                                      + QStringLiteral("%"));
            // One reading of the clock gives the rate for the label, the watch and the estimate.
            const double now = SecondsSinceMidnight();
            const qint64 rate = currentRate(gStart, count, now);
            lblRate.setCaption(RateTextFor(rate));
            // The watch judges the line by its data flow, not by the handshakes counted
            // into the rate since the transfer's start (see LineRateMeter).
            if (reply.isEmpty() && count > 0)
                lineRate.dataEvent(now, count);
            std::optional<qint64> judged = lineRate.rate();
            const Elapsed since = ElapsedBetween(gStart, now);
            if (!judged && since.seconds >= kUnmeasuredFlowSeconds)
                judged = rateOver(count, since.seconds);  // across midnight too
            if (judged)
                WatchMinimumSpeed(*judged);
            lblTime.setCaption(RemainTimeTextFor(rate, count, toInt32Clamped(double(size) - lngResCount)));
        }
        xferTimer(0).setEnabled(true);
        xferTimer(1).setEnabled(true);
        break;
    case FtpStatus::Error:
        if (command == FtpCmd::UserCommand)
            AddLog(QStringLiteral("ﾌﾟﾛﾄｺﾙ ｴﾗｰ: "));
        else if (command == FtpCmd::Pass && Ftp1)
            Ftp1->Abort();
        else if (command == FtpCmd::Mkd)
            intMD = 2;
        intFtpError = -1;
        break;
    default:
        break;
    }
}

void D000F::Ftp1_StateChanged()
{
    if (!Ftp1)
        return;
    switch (Ftp1->State()) {
    case FtpState::Closed: AddLog(QStringLiteral("接続を閉じました.") + kCrLf); break;
    case FtpState::Connecting: AddLog(QStringLiteral("接続中です｡") + kCrLf); break;
    case FtpState::Connected: AddLog(QStringLiteral("接続しました.") + kCrLf); break;
    case FtpState::Closing: AddLog(QStringLiteral("切断中です｡") + kCrLf); break;
    default: break;
    }
}

qint64 D000F::CurrentRate(qint32 count) const
{
    return currentRate(gStart, count, SecondsSinceMidnight());
}

QString D000F::RateText(qint32 count) const
{
    return RateTextFor(CurrentRate(count));
}

QString D000F::RateTextFor(qint64 rate)
{
    if (rate < 1)
        return QStringLiteral("計測不可能");
    if (rate <= 1000)
        return QString::number(rate) + QStringLiteral(" Byte/Sec");
    if (rate <= 1000000)
        return QString::number(rate / 1000.0, 'f', 1) + QStringLiteral(" KByte/Sec");
    return QString::number(rate / 1000000.0, 'f', 1) + QStringLiteral(" MByte/Sec");
}

void D000F::WatchMinimumSpeed(qint64 rate)
{
    if (rate >= lngSpeed) {
        lngTimeS = 0;
        return;
    }
    if (lngTimeS == 0)
        lngTimeS = roundToInt32(SecondsSinceMidnight());
    // The 30 seconds hold across midnight.
    if (ElapsedBetween(lngTimeS, SecondsSinceMidnight()).seconds > 30) {
        AddLog(QStringLiteral("ｴﾗｰ: 30秒間以上、回線速度が最低回線速度を下まわりました。") + kCrLf);
        intFtpError = -1;
        if (Ftp1)
            Ftp1->Abort();
    }
}

QString D000F::RemainTimeText(qint32 count, qint32 remainingSize)
{
    return RemainTimeTextFor(CurrentRate(count), count, remainingSize);
}

QString D000F::RemainTimeTextFor(qint64 rate, qint32 count, qint32 remainingSize)
{
    qint64 remain = 0;
    if (rate > 0)
        remain = static_cast<qint64>(roundHalfEven((double(remainingSize) - count) / rate));
    const qint64 shown = lblTime.Tag.trimmed().toLongLong();  // non-numeric reads as 0
    // A negative estimate (the size was not known yet) is not remembered: kept in the
    // Tag it would later be shown as a negative time in place of the real estimate.
    if (shown == 0)
        lblTime.Tag = QString::number(std::max<qint64>(remain, 0));
    if (remain <= 0)
        return QStringLiteral("0 秒");
    // The shown time only falls, unless a new estimate is at least 30 seconds higher.
    const qint64 stored = lblTime.Tag.trimmed().toLongLong();
    const qint64 diff = remain - stored;
    if (diff > 29 || diff < 0)
        lblTime.Tag = QString::number(remain);
    else
        remain = stored;
    if (remain <= 60)
        return QString::number(remain) + QStringLiteral(" 秒");
    return QString::number(qint64(roundHalfEven(remain / 60.0))) + QStringLiteral(" 分");
}

void D000F::xferTimer_Timer(int index)
{
    xferTimer(index).setEnabled(false);
    if (index == 0) {
        AddLog(QStringLiteral("ﾀｲﾑｱｳﾄ: ﾀﾞｳﾝﾛｰﾄﾞ中ﾌﾗｸﾞを解除しました.") + kCrLf);
        intDownLoad = 1;
    } else if (index == 1) {
        AddLog(QStringLiteral("ﾀｲﾑｱｳﾄ: 接続を閉じました.") + kCrLf);
        if (Ftp1)
            Ftp1->Abort();
    }
}

}  // namespace qvn
