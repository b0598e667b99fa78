/*
 * Runs the two loopback rental hosts. Host 1's FTP server is created in the constructor from
 * arguments kept in m_host1Args, and start() launches it, an HTTP server over its www folder, and,
 * when Options.host2 is set, host 2's FTP and HTTP servers on the same ports. Host 2's ports are
 * known only after host 1 is running, so start() repeats the whole sequence up to five times with
 * fresh processes. configure() copies the resulting addresses and ports into a QvnConfig.
 */
#include "support/updatesites.h"

#include "platform/config/config.h"

#include <QDir>

namespace qvn::test {

UpdateSites::UpdateSites(const Options &options)
    : m_options(options)
{
    // Kept so a retry can make a host 1 identical to the first.
    m_host1Args = {QStringLiteral("--host"), host1()};
    if (options.acceptLogins)
        m_host1Args << QStringLiteral("--account") << QStringLiteral("jx-isv01:47qhn615wz");
    m_host1Args += options.host1Faults;
    m_host1Args += tlsArgs();
    m_ftp1 = std::make_unique<PyFtpServer>(m_host1Args);
}

QStringList UpdateSites::tlsArgs() const
{
    // No certificate means plain FTP and HTTP; the key is passed as given, joined to the
    // certificate with a colon.
    if (m_options.tlsCert.isEmpty())
        return {};
    return {QStringLiteral("--tls"), m_options.tlsCert + u':' + m_options.tlsKey};
}

bool UpdateSites::start()
{
    // Host 2 takes the ports host 1 was given, on its own address; another process may
    // hold one of them there (a socket bound to every address), so a few fresh tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Servers are dropped, then host 1 is made afresh from the kept arguments, so the next try
        // starts on newly chosen ports.
        if (attempt > 0) {
            m_http2.reset();
            m_ftp2.reset();
            m_http1.reset();
            m_ftp1 = std::make_unique<PyFtpServer>(m_host1Args);
        }
        if (startOnce())
            return true;
    }
    return false;
}

bool UpdateSites::startOnce()
{
    if (!m_ftp1->start()) {
        m_error = QStringLiteral("host 1 FTP: ") + m_ftp1->error();
        return false;
    }
    // The www folder must exist before it is given to the HTTP server as its root.
    QDir().mkpath(m_ftp1->path(QStringLiteral("www")));
    m_http1 = std::make_unique<ServerProcess>(
        QStringLiteral("httpd.py"), QStringList{"--root", m_ftp1->path(QStringLiteral("www")), "--log", httpLog(),
                                                "--host", host1()} + tlsArgs());
    if (!m_http1->isRunning()) {
        m_error = QStringLiteral("host 1 HTTP: ") + m_http1->errorText();
        return false;
    }
    // Host 1's HTTP port is recorded because host 2's HTTP server must use the same one.
    m_httpPort = m_http1->port();
    if (!m_options.host2)
        return true;

    QStringList second{QStringLiteral("--host"), host2(), QStringLiteral("--port"), QString::number(ftpPort())};
    if (m_options.acceptLogins)
        second << QStringLiteral("--account") << QStringLiteral("jx-isv02:tfam3pcz6s");
    second += m_options.host2Extra;
    second += tlsArgs();
    m_ftp2 = std::make_unique<PyFtpServer>(second);
    if (!m_ftp2->start()) {
        m_error = QStringLiteral("host 2 FTP: ") + m_ftp2->error();
        return false;
    }
    QDir().mkpath(m_ftp2->path(QStringLiteral("www")));
    m_http2 = std::make_unique<ServerProcess>(
        QStringLiteral("httpd.py"), QStringList{"--root", m_ftp2->path(QStringLiteral("www")), "--log", httpLog(),
                                                "--host", host2(), "--port", QString::number(m_httpPort)}
                                        + tlsArgs());
    if (!m_http2->isRunning()) {
        m_error = QStringLiteral("host 2 HTTP: ") + m_http2->errorText();
        return false;
    }
    return true;
}

void UpdateSites::configure(QvnConfig &config) const
{
    config.host[0] = QStringLiteral("127.0.0.3");  // the in-house host is never tried by a customer
    config.host[1] = host1();
    config.host[2] = host2();
    config.ftpPort = ftpPort();
    config.httpPort = m_httpPort;
}

}  // namespace qvn::test
