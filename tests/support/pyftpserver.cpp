#include "support/pyftpserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qvn::test {

PyFtpServer::PyFtpServer(const QStringList &args)
    : m_args(args)
{
}

PyFtpServer::~PyFtpServer() = default;  // the server process ends with its ServerProcess

bool PyFtpServer::start()
{
    if (!m_root.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_process = std::make_unique<ServerProcess>(QStringLiteral("ftpserver.py"),
                                                QStringList{QStringLiteral("--root"), m_root.path()} + m_args);
    m_port = m_process->port();
    if (!m_process->isRunning())
        m_error = m_process->errorText();
    return m_process->isRunning();
}

void PyFtpServer::writeFile(const QString &relative, const QByteArray &bytes) const
{
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray PyFtpServer::readFile(const QString &relative) const
{
    QFile f(path(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray patternBytes(qsizetype length, int seed)
{
    QByteArray b(length, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (qsizetype i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x & 0xff);
    }
    return b;
}

}  // namespace qvn::test
