#pragma once
#include "platform/net/ftpcontrol.h"
#include "window/controls.h"

#include <QByteArray>
#include <QString>

#include <functional>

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

    // Where the error events of the FTP control are also written, each as one log line in
    // the code page of log files ("<strLogFile>,hh:mm:ss,Error = <number>,<description>"),
    // during a run of a publishing run mode: the log file a run keeps of its own, set by
    // that run for its length. Null: the events go to the log box only.
    std::function<void(const QByteArray &)> writeRunLogFile;

    XferTimer &xferTimer(int index) { return index == 0 ? m_timer0 : m_timer1; }

protected:
    XferTimer m_timer0{0};
    XferTimer m_timer1{1};
};

}  // namespace qvn
