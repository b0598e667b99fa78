/*
 * Runs a private PostgreSQL server for tests and makes databases on it. start() checks the
 * installation, makes a temporary folder, runs initdb there, launches postgres with its Unix
 * socket in that folder (optionally with TLS on a TCP address), and polls pg_isready until the
 * server answers. Under root, initdb, createdb and the server run as the unprivileged account
 * through setpriv. stop(), also run by the destructor, shuts the server down and deletes the
 * folder with its data.
 */
#include "support/pgserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace qvn::test {

namespace {

// The folder of the PostgreSQL programs: version 15 as Debian installs it, else the newest
// version installed the same way.
QString binDir()
{
    const QString preferred = QStringLiteral("/usr/lib/postgresql/15/bin");
    if (QFileInfo::exists(preferred + QStringLiteral("/postgres")))
        return preferred;
    const QDir lib(QStringLiteral("/usr/lib/postgresql"));
    // Folder names are tried in reversed name order, and the first one with a postgres program
    // wins. No such folder gives an empty string, which available() reports.
    const QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString &v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        if (QFileInfo::exists(bin + QStringLiteral("/postgres")))
            return bin;
    }
    return {};
}

// The unprivileged account the server runs as when the tests run as root.
constexpr const char *kServerAccount = "nobody";

}  // namespace

bool PgServer::available(QString *why)
{
    const QString bin = binDir();
    if (bin.isEmpty()) {
        *why = QStringLiteral("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/postgres; "
                              "Debian package postgresql)");
        return false;
    }
    // The checks stop at the first missing piece, whose reason goes into *why, so why must not be
    // null.
    for (const char *tool : {"initdb", "pg_isready", "createdb"}) {
        if (!QFileInfo::exists(bin + u'/' + QLatin1String(tool))) {
            *why = QStringLiteral("%1/%2 is missing").arg(bin, QLatin1String(tool));
            return false;
        }
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *why = QStringLiteral("Qt's PostgreSQL driver is not installed (Debian package libqt6sql6-psql)");
        return false;
    }
    // Root needs both the account and setpriv, because asServerUser runs the server programs
    // through setpriv as that account.
    if (::geteuid() == 0 && (!::getpwnam(kServerAccount) || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))) {
        *why = QStringLiteral("running as root, but there is no user %1 or no setpriv to run the server as")
                   .arg(QLatin1String(kServerAccount));
        return false;
    }
    return true;
}

PgServer::PgServer() = default;

PgServer::~PgServer()
{
    stop();
}

QString PgServer::socketDir() const
{
    return m_dir ? m_dir->path() : QString();
}

QString PgServer::url(const QString &database) const
{
    return QStringLiteral("postgresql://%1@/%2?host=%3")
        .arg(QLatin1String(kUser), QString::fromLatin1(QUrl::toPercentEncoding(database)),
             QString::fromLatin1(QUrl::toPercentEncoding(socketDir(), "/")));
}

QString PgServer::tcpUrl(const QString &database) const
{
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(QLatin1String(kUser), m_tlsAddress)
        .arg(m_port)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(database)));
}

QStringList PgServer::portArguments() const
{
    // The Unix socket's file name carries the port number, so the tools need -p whenever the
    // server was given a port; otherwise they look for the default port's socket.
    return m_port > 0 ? QStringList{QStringLiteral("-p"), QString::number(m_port)} : QStringList{};
}

bool PgServer::handToServer(const QString &path)
{
    if (::geteuid() != 0)
        return true;
    const passwd *pw = ::getpwnam(kServerAccount);
    if (::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0) {
        m_error = QStringLiteral("cannot hand %1 to %2").arg(path, QLatin1String(kServerAccount));
        return false;
    }
    return true;
}

bool PgServer::startWithTls(const QString &address, const QString &certFile, const QString &keyFile)
{
    // A free port on that address: taken from the system, then let go for the server.
    QTcpServer probe;
    if (!probe.listen(QHostAddress(address), 0)) {
        m_error = QStringLiteral("no free port on %1: %2").arg(address, probe.errorString());
        return false;
    }
    m_port = probe.serverPort();
    probe.close();
    m_tlsAddress = address;
    m_certFile = certFile;
    m_keyFile = keyFile;
    return start();
}

QStringList PgServer::asServerUser(const QString &program, const QStringList &arguments) const
{
    if (::geteuid() != 0)
        return QStringList{program} + arguments;
    // setpriv sets the real and effective user and group to the account's and drops supplementary
    // groups before running the program.
    return QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(QLatin1String(kServerAccount)),
                       QStringLiteral("--regid=%1").arg(::getpwnam(kServerAccount)->pw_gid),
                       QStringLiteral("--clear-groups"), program}
        + arguments;
}

bool PgServer::runTool(const QString &tool, const QStringList &arguments, int timeoutMs)
{
    const QStringList command = asServerUser(binDir() + u'/' + tool, arguments);
    QProcess p;
    // Merging the channels puts the tool's error text into the same output that m_error quotes.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(timeoutMs)) {
        // A tool that overran is killed and given five more seconds to end, and its output so far
        // goes into the error.
        p.kill();
        p.waitForFinished(5000);
        m_error = QStringLiteral("%1 did not finish: %2").arg(tool, QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool PgServer::start()
{
    QString why;
    if (!available(&why)) {
        m_error = why;
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qvn-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    // The server's user must own its folder (QTemporaryDir makes it 0700 for root).
    if (!handToServer(m_dir->path()))
        return false;
    const QString data = m_dir->filePath(QStringLiteral("data"));
    // Trust authentication for kUser lets tests connect without a password. UTF8 and the C locale
    // keep behaviour independent of the host's locale, and --no-sync skips flushing to disk.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                  QLatin1String(kUser), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync")},
                 120000))
        return false;

    // An empty listen_addresses turns off TCP, so without TLS the server is reachable only through
    // the socket in its folder.
    QStringList listen{QStringLiteral("-c"), QStringLiteral("listen_addresses=")};
    if (!m_tlsAddress.isEmpty()) {
        // The key must belong to the server's user and be readable by it alone.
        const QString cert = m_dir->filePath(QStringLiteral("server.crt"));
        const QString key = m_dir->filePath(QStringLiteral("server.key"));
        if (!QFile::copy(m_certFile, cert) || !QFile::copy(m_keyFile, key)
            || !QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !handToServer(cert)
            || !handToServer(key)) {
            m_error = m_error.isEmpty() ? QStringLiteral("cannot copy the certificate and key") : m_error;
            return false;
        }
        // The appended trust rule lets TCP connections from loopback addresses in without a
        // password.
        QFile hba(data + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::Append) || hba.write("host all all 127.0.0.0/8 trust\n") < 0) {
            m_error = QStringLiteral("cannot write pg_hba.conf");
            return false;
        }
        hba.close();
        listen = QStringList{QStringLiteral("-c"), QStringLiteral("listen_addresses=") + m_tlsAddress,
                          QStringLiteral("-c"), QStringLiteral("ssl=on"),
                          QStringLiteral("-c"), QStringLiteral("ssl_cert_file=") + cert,
                          QStringLiteral("-c"), QStringLiteral("ssl_key_file=") + key};
    }
    if (m_port > 0)
        listen += QStringList{QStringLiteral("-c"), QStringLiteral("port=%1").arg(m_port)};
    // Turning off fsync, full_page_writes and synchronous_commit trades crash safety for speed,
    // while small shared_buffers and max_connections keep the server light.
    const QStringList command = asServerUser(
        binDir() + QStringLiteral("/postgres"),
        QStringList{QStringLiteral("-D"), data} + listen + QStringList{QStringLiteral("-c"),
         QStringLiteral("unix_socket_directories=") + m_dir->path(), QStringLiteral("-c"), QStringLiteral("fsync=off"),
         QStringLiteral("-c"), QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
         QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB"),
         QStringLiteral("-c"), QStringLiteral("max_connections=30")});
    // The server's log goes to a file in its folder, so that no pipe can fill up.
    m_process.setStandardOutputFile(m_dir->filePath(QStringLiteral("server.log")));
    // Standard output truncates the log and standard error appends to it, so both streams land in
    // one file.
    m_process.setStandardErrorFile(m_dir->filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_process.start(command.first(), command.mid(1));
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("the server did not start: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // A server that has already exited is not waited for; the loop ends and its log is quoted.
        if (m_process.state() != QProcess::Running)
            break;
        QProcess probe;
        probe.start(binDir() + QStringLiteral("/pg_isready"),
                    QStringList{QStringLiteral("-q"), QStringLiteral("-h"), m_dir->path(), QStringLiteral("-U"),
                                QLatin1String(kUser), QStringLiteral("-d"), QStringLiteral("postgres")}
                        + portArguments());
        // pg_isready exits 0 only once the server accepts connections. Each probe may take up to
        // five seconds, and probes repeat 100 ms apart until 30 seconds have passed.
        if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return true;
        QThread::msleep(100);
    }
    QFile log(m_dir->filePath(QStringLiteral("server.log")));
    m_error = QStringLiteral("the server does not accept connections: ");
    if (log.open(QIODevice::ReadOnly))
        m_error += QString::fromLocal8Bit(log.readAll().right(2000));
    // stop() also removes the folder, so a failed start leaves nothing behind.
    stop();
    return false;
}

void PgServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        const qint64 pid = m_process.processId();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGINT);  // the server's fast shutdown
        // Only a server that has not ended within 10 seconds of the signal is killed outright.
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Resetting the QTemporaryDir deletes the folder with its data and socket. A second stop()
    // finds nothing running and no folder, and changes nothing.
    m_dir.reset();
}

QString PgServer::createDatabase(const QString &name)
{
    if (!isRunning()) {
        m_error = QStringLiteral("the server is not running");
        return {};
    }
    // createdb reaches the server through the socket folder and, when one was set, the port. On
    // success the caller gets the new database's socket URL; on failure, an empty string with the
    // reason in error().
    if (!runTool(QStringLiteral("createdb"),
                 QStringList{QStringLiteral("-h"), m_dir->path(), QStringLiteral("-U"), QLatin1String(kUser), name}
                     + portArguments(),
                 30000))
        return {};
    return url(name);
}

}  // namespace qvn::test
