#pragma once
#include "platform/net/ftpcontrol.h"
#include "window/controls.h"

#include <QString>

namespace qvn {

// The FTP side of the transfer window: the FTP control Ftp1, the two time-out timers and
// the public flags through which the control's event handlers, the cancel button and the
// polling FTP operations talk. Only the event handlers set the completion and error
// flags (the operations clear them before a command); only the cancel button sets
// intCancel, and nothing resets it during a run.
struct FtpLink
{
    // The FTP control; null until one is installed with D000F::setFtp.
    FtpControl *Ftp1 = nullptr;

    qint16 intDownLoad = 0;
    qint16 intLogin = 0;
    qint16 intLogout = 0;
    qint16 intFtpError = 0;
    QString strReply;
    qint16 intCancel = 0;
    qint16 intMD = 0;

    XferTimer &xferTimer(int index) { return index == 0 ? m_timer0 : m_timer1; }

protected:
    XferTimer m_timer0{0};
    XferTimer m_timer1{1};
};

}  // namespace qvn
