#pragma once
#include "platform/clock.h"
#include "platform/ftpclient.h"
#include "window/d000f.h"

namespace qvn::test {

// A transfer window with a real FTP control pointed at a local server's port.
struct FtpWindow
{
    D000F w;
    FtpClient *ftp = new FtpClient;
    explicit FtpWindow(quint16 port)
    {
        ftp->Port = port;
        w.setFtp(ftp);
    }
};

// Replaces the program's clock for as long as it lives; advance() moves it on.
class FakeClock
{
public:
    explicit FakeClock(const QDateTime &start) : m_now(start)
    {
        setClockForTesting([this] { return m_now; });
    }
    ~FakeClock() { setClockForTesting({}); }
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }
    void set(const QDateTime &t) { m_now = t; }

private:
    QDateTime m_now;
};

}  // namespace qvn::test
