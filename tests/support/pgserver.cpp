#include "support/pgserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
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

QStringList PgServer::asServerUser(const QString &program, const QStringList &arguments) const
{
    if (::geteuid() != 0)
        return QStringList{program} + arguments;
    return QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(QLatin1String(kServerAccount)),
                       QStringLiteral("--regid=%1").arg(::getpwnam(kServerAccount)->pw_gid),
                       QStringLiteral("--clear-groups"), program}
        + arguments;
}

bool PgServer::runTool(const QString &tool, const QStringList &arguments, int timeoutMs)
{
    const QStringList command = asServerUser(binDir() + u'/' + tool, arguments);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(timeoutMs)) {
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
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam(kServerAccount);
        if (::chown(QFile::encodeName(m_dir->path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand %1 to %2").arg(m_dir->path(), QLatin1String(kServerAccount));
            return false;
        }
    }
    const QString data = m_dir->filePath(QStringLiteral("data"));
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                  QLatin1String(kUser), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync")},
                 120000))
        return false;

    const QStringList command = asServerUser(
        binDir() + QStringLiteral("/postgres"),
        {QStringLiteral("-D"), data, QStringLiteral("-c"), QStringLiteral("listen_addresses="), QStringLiteral("-c"),
         QStringLiteral("unix_socket_directories=") + m_dir->path(), QStringLiteral("-c"), QStringLiteral("fsync=off"),
         QStringLiteral("-c"), QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
         QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB"),
         QStringLiteral("-c"), QStringLiteral("max_connections=30")});
    // The server's log goes to a file in its folder, so that no pipe can fill up.
    m_process.setStandardOutputFile(m_dir->filePath(QStringLiteral("server.log")));
    m_process.setStandardErrorFile(m_dir->filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_process.start(command.first(), command.mid(1));
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("the server did not start: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            break;
        QProcess probe;
        probe.start(binDir() + QStringLiteral("/pg_isready"),
                    {QStringLiteral("-q"), QStringLiteral("-h"), m_dir->path(), QStringLiteral("-U"),
                     QLatin1String(kUser), QStringLiteral("-d"), QStringLiteral("postgres")});
        if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return true;
        QThread::msleep(100);
    }
    QFile log(m_dir->filePath(QStringLiteral("server.log")));
    m_error = QStringLiteral("the server does not accept connections: ");
    if (log.open(QIODevice::ReadOnly))
        m_error += QString::fromLocal8Bit(log.readAll().right(2000));
    stop();
    return false;
}

void PgServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        const qint64 pid = m_process.processId();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGINT);  // the server's fast shutdown
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    m_dir.reset();
}

QString PgServer::createDatabase(const QString &name)
{
    if (!isRunning()) {
        m_error = QStringLiteral("the server is not running");
        return {};
    }
    if (!runTool(QStringLiteral("createdb"),
                 {QStringLiteral("-h"), m_dir->path(), QStringLiteral("-U"), QLatin1String(kUser), name}, 30000))
        return {};
    return url(name);
}

}  // namespace qvn::test
