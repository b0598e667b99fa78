/*
 * Logs an FtpControl's Progress, Error and StateChanged signals into typed lists and into one
 * ordered text log, which outcomes() condenses. waitIdle and waitUntil pump events while they
 * poll, so those signals keep arriving during a wait.
 */
#include "support/ftpeventlog.h"

#include "platform/os/yield.h"

namespace qvn::test {

FtpEventLog::FtpEventLog(FtpControl &ftp)
{
    QObject::connect(&ftp, &FtpControl::Progress, &ftp,
                     [this](int command, int status, const QString &reply, qint32 count, qint32 size) {
                         progress.append({command, status, reply, count, size});
                         // Only the first three characters of the reply, its code, are kept, so
                         // outcomes compare codes and not texts.
                         all << QStringLiteral("P %1 %2 %3").arg(command).arg(status).arg(reply.left(3));
                     });
    QObject::connect(&ftp, &FtpControl::Error, &ftp, [this](int number, const QString &text) {
        errors.append({number, text});
        all << QStringLiteral("E %1").arg(number);
    });
    QObject::connect(&ftp, &FtpControl::StateChanged, &ftp, [this, &ftp] {
        states.append(ftp.State());
        all << QStringLiteral("S %1").arg(ftp.State());
    });
}

QStringList FtpEventLog::outcomes() const
{
    QStringList out;
    for (const QString &e : all) {
        if (e.startsWith(u'E'))
            out << QStringLiteral("E:") + e.mid(2);
        else if (e.startsWith(u'P')) {
            const QStringList parts = e.split(u' ');
            // Status 1 entries are dropped and state entries never appear. For example, "P 5 2
            // 226" becomes "5:2:226" and "E 3" becomes "E:3".
            if (parts.value(2) != u"1")
                out << parts.value(1) + u':' + parts.value(2) + u':' + parts.value(3);
        }
    }
    return out;
}

bool waitIdle(FtpClient &ftp, int ms)
{
    return waitUntil([&] { return !ftp.isBusy(); }, ms);
}

bool waitUntil(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer t;
    t.start();
    // The condition is checked before any wait, so one that already holds returns true without
    // pumping.
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        yieldToEventLoop();
    }
    return true;
}

}  // namespace qvn::test
