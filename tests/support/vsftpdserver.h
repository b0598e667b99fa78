#pragma once
#include <QProcess>
#include <QString>

namespace qvn::test {

// vsftpd started by a test or a benchmark through support/vsftpd.sh (root only: it logs
// in a dedicated local user through PAM). available() says whether this machine can.
class VsftpdServer
{
public:
    static constexpr const char *kUser = "qvnftp";
    static constexpr const char *kPassword = "secret";
    static bool available(QString *why);
    // script: another copy of vsftpd.sh to run (empty: the one in this folder).
    explicit VsftpdServer(const QString &script = QString());
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer &) = delete;
    VsftpdServer &operator=(const VsftpdServer &) = delete;
    // Starts the server, serving root (empty: a new folder under /tmp, removed again by
    // stop()); false, with the script's output in error(), when it did not come up
    // within 15 seconds.
    bool start(const QString &root = QString());
    // Before start: explicit TLS required with this certificate and key (PEM files), and
    // data connections must resume the control connection's session.
    void setTls(const QString &certFile, const QString &keyFile);
    // Before start: each transfer is paced to at most this many bytes a second
    // (vsftpd's local_max_rate), as a line of that speed would.
    void setMaxRate(qint64 bytesPerSecond);
    // Ends the server (by its pid) and removes its configuration file; also done by the
    // destructor.
    void stop();
    quint16 port() const { return m_port; }
    QString root() const { return m_root; }
    QString error() const { return m_error; }

private:
    QString m_script;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_root;
    QString m_conf;
    QString m_error;
};

}  // namespace qvn::test
