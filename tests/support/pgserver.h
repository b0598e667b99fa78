#pragma once
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace qvn::test {

// A PostgreSQL server that a test starts for itself: a fresh cluster (initdb) in a
// temporary folder, reachable only through a Unix socket in that folder, with trust
// authentication and no fsync. Run as the user "nobody" when the test runs as root (the
// server refuses to run as root). Stopped, by its pid, when this object goes.
class PgServer
{
public:
    // The user every database of the server belongs to.
    static constexpr const char *kUser = "qvn";

    // Whether the server binaries and Qt's PostgreSQL driver are installed; why not in *why.
    static bool available(QString *why);

    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Creates the cluster and starts the server; false, with the reason in error(), when
    // it does not accept connections within 30 seconds.
    bool start();
    // The same, the server also listening on TCP at address (a loopback address, e.g.
    // 127.0.0.2) on a free port, with TLS on (ssl=on) and the certificate and key given;
    // connections from 127.0.0.0/8 are trusted with and without TLS.
    bool startWithTls(const QString &address, const QString &certFile, const QString &keyFile);
    // Ends the server (SIGINT, the fast shutdown, to its pid; SIGKILL after 10 seconds).
    void stop();

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString error() const { return m_error; }
    // The folder holding the server's socket.
    QString socketDir() const;
    // Creates an empty database and returns its URL:
    // postgresql://qvn@/<name>?host=<socket folder>. Empty (and error() set) on failure.
    QString createDatabase(const QString &name);
    // The URL of a database of this server (which need not exist).
    QString url(const QString &database) const;
    // After startWithTls: postgresql://qvn@<address>:<port>/<database>, without sslmode.
    QString tcpUrl(const QString &database) const;

private:
    bool runTool(const QString &tool, const QStringList &arguments, int timeoutMs);
    QStringList asServerUser(const QString &program, const QStringList &arguments) const;
    // The port's arguments of the client programs (-p), empty for the default port.
    QStringList portArguments() const;
    bool handToServer(const QString &path);

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    QString m_error;
    QString m_tlsAddress;  // startWithTls: where it listens
    QString m_certFile, m_keyFile;
    int m_port = -1;       // -1: the default port (Unix socket only)
};

}  // namespace qvn::test
