#pragma once
#include <QProcess>
#include <QString>

namespace qvn::test {

// vsftpd started by the test through support/vsftpd.sh (root only: it logs in a
// dedicated local user through PAM). available() says whether this machine can.
class VsftpdServer
{
public:
    static constexpr const char *kUser = "qvnftp";
    static constexpr const char *kPassword = "secret";
    static bool available(QString *why);
    VsftpdServer() = default;
    ~VsftpdServer();
    bool start();
    quint16 port() const { return m_port; }
    QString root() const { return m_root; }
    QString error() const { return m_error; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_root;
    QString m_conf;
    QString m_error;
};

}  // namespace qvn::test
