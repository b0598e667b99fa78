#pragma once
#include "support/pyftpserver.h"
#include "support/serverprocess.h"

#include <QTemporaryDir>
#include <memory>

namespace qvn {
struct QvnConfig;
}

namespace qvn::test {

// The two rental hosts of the update check on loopback: an FTP server (pyftpdlib) on
// 127.0.0.1 and one on 127.0.0.2, on the same port, each taking its host's fixed user,
// and beside each an HTTP server whose web root is the FTP folder "www/". configure()
// points an installation's qvn.conf values at them.
class UpdateSites
{
public:
    struct Options
    {
        bool host2 = true;            // start the second host at all
        bool acceptLogins = true;     // false: the fixed users are unknown (logins fail)
        QStringList host1Faults;      // extra pyftpdlib options for host 1
        QStringList host2Extra;       // extra pyftpdlib options for host 2 (an --account of its own)
        // A certificate and key (PEM files): both hosts then require explicit TLS on FTP
        // and serve HTTPS instead of HTTP. Empty: plain FTP and HTTP.
        QString tlsCert, tlsKey;
    };
    UpdateSites() : UpdateSites(Options{}) {}
    explicit UpdateSites(const Options &options);
    bool start();
    QString error() const { return m_error; }
    void configure(QvnConfig &config) const;

    PyFtpServer &ftp(int host) { return host == 1 ? *m_ftp1 : *m_ftp2; }
    quint16 ftpPort() const { return m_ftp1->port(); }
    quint16 httpPort() const { return m_httpPort; }
    QString httpLog() const { return m_dir.filePath(QStringLiteral("http.log")); }

    static QString host1() { return QStringLiteral("127.0.0.1"); }
    static QString host2() { return QStringLiteral("127.0.0.2"); }

private:
    bool startOnce();
    QStringList tlsArgs() const;

    Options m_options;
    QStringList m_host1Args;
    QTemporaryDir m_dir;
    std::unique_ptr<PyFtpServer> m_ftp1, m_ftp2;
    std::unique_ptr<ServerProcess> m_http1, m_http2;
    quint16 m_httpPort = 0;
    QString m_error;
};

}  // namespace qvn::test
