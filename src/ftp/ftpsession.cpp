#include "ftp/ftpsession.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "platform/os/clock.h"
#include "platform/os/yield.h"
#include "window/ftplink.h"

namespace qvn {

namespace {
constexpr double kLoginLimitSeconds = 600;

// A login on a control that still holds a session (a run moving to another site, or
// logging in again) ends that session with QUIT first, so the server is told and does
// not keep it until its idle time-out. The wait is bounded; a cancel or an error ends
// it, and the login that follows drops whatever is left of the old connection.
void quitEarlierSession(FtpLink &w)
{
    FtpControl &ftp = *w.Ftp1;
    if (ftp.State() == FtpState::Closed || w.intCancel)
        return;
    w.intLogout = 0;
    w.intFtpError = 0;
    if (ftp.Logout() != 0)
        return;
    const double start = SecondsSinceMidnight();
    while (ftp.State() != FtpState::Closed && w.intLogout == 0 && !w.intFtpError && !w.intCancel
           && ElapsedBetween(start, SecondsSinceMidnight()).seconds <= kQuitBeforeLoginSeconds)
        yieldToEventLoop();
}
}  // namespace

qint16 FtpLogin(FtpLink &w, const QString &host, const QString &user, const QString &password)
{
    // The limit does not fire once midnight has passed during the wait.
    const qint32 start = roundToInt32(SecondsSinceMidnight());
    if (user.isEmpty() && password.isEmpty())
        return 0;
    FtpControl &ftp = *w.Ftp1;
    quitEarlierSession(w);

    // The error flag and the last reply may still hold an earlier failure (another
    // host that could not be reached, a file that was missing); they say nothing about
    // this login, which would otherwise fail before its first reply.
    w.intFtpError = 0;
    w.strReply.clear();
    w.intLogin = 0;
    if (ftp.Login(host, user, password, QString()) != 0)
        return 1;

    // Only a reply text of exactly "230" ends the wait this way; the window's flag is
    // the usual end.
    while (w.strReply.left(4) != u"230" && w.intLogin == 0) {
        if (w.intFtpError)
            return 1;
        if (w.intCancel) {
            ftp.Abort();
            return 0;
        }
        const Elapsed waited = ElapsedBetween(start, SecondsSinceMidnight());
        if (!waited.crossedMidnight && waited.seconds > kLoginLimitSeconds) {
            ftp.Abort();
            return 1;
        }
        yieldToEventLoop();
    }
    return 0;
}

qint16 FtpLogout(FtpLink &w, const QString &, const QString &user, const QString &password)
{
    if (user.isEmpty() && password.isEmpty())
        return 0;
    FtpControl &ftp = *w.Ftp1;
    if (ftp.State() == FtpState::Closed)
        return 0;
    w.intLogout = 0;
    const int rc = ftp.Logout();
    if (rc == FtpErr::NotConnected)
        return 0;
    if (rc != 0)
        return 1;  // nothing was sent, so nothing would end the wait
    // The 221, an error, a cancel or the connection's end stops the wait. A server that
    // takes the QUIT and then neither answers nor closes would hold an unattended run
    // (and its single-instance lock) for ever: after kLogoutWaitSeconds the connection is
    // dropped, which is what the QUIT asked for anyway.
    const double start = SecondsSinceMidnight();
    while (w.strReply.left(4) != u"221" && w.intLogout == 0) {
        yieldToEventLoop();
        if (w.intFtpError)
            return 1;
        if (w.intCancel) {
            ftp.Abort();
            return 0;
        }
        if (ftp.State() == FtpState::Closed)
            return 0;
        if (ElapsedBetween(start, SecondsSinceMidnight()).seconds > kLogoutWaitSeconds) {
            ftp.Abort();
            return 0;
        }
        yieldToEventLoop();
    }
    return 0;
}

}  // namespace qvn
