#pragma once
#include "platform/net/ftpclient.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

namespace qvn::test {

// Everything an FTP control reported, in order.
struct FtpEventLog
{
    struct Progress { int command, status; QString reply; qint32 count, size; };
    QList<Progress> progress;
    QList<QPair<int, QString>> errors;
    QList<int> states;
    QStringList all;  // "P cmd status reply-code", "E number", "S state"

    explicit FtpEventLog(FtpControl &ftp);
    // Final (non-working) progress events and errors, as "cmd:status:code" and "E:number".
    QStringList outcomes() const;
    void clear() { progress.clear(); errors.clear(); states.clear(); all.clear(); }
};

// Pumps events until the client has no command in progress; false after ms.
bool waitIdle(FtpClient &ftp, int ms = 20000);
// Pumps events until pred() holds; false after ms.
bool waitUntil(const std::function<bool()> &pred, int ms = 20000);

}  // namespace qvn::test
