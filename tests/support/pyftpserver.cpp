/*
 * Runs ftpserver.py through a ServerProcess, passing `--root` with this object's temporary folder
 * followed by the caller's fault options. start() must succeed before port() is meaningful. The
 * file helpers resolve relative names with path() inside that same folder, so a test sees exactly
 * what the server serves.
 */
#include "support/pyftpserver.h"

#include "support/files.h"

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
    // Success is judged by the process still running, and a failed start takes its reason from the
    // ServerProcess.
    if (!m_process->isRunning())
        m_error = m_process->errorText();
    return m_process->isRunning();
}

bool PyFtpServer::writeFile(const QString &relative, const QByteArray &bytes, std::source_location where) const
{
    return qvn::test::writeFile(path(relative), bytes, where);
}

QByteArray PyFtpServer::readFile(const QString &relative, std::source_location where) const
{
    return qvn::test::readFile(path(relative), where);
}

QByteArray patternBytes(qsizetype length, int seed)
{
    QByteArray b(length, Qt::Uninitialized);
    // Each byte is the low eight bits of one 32-bit xorshift step, so a seed always yields the
    // same stream: patternBytes(10, 3) equals the first 10 bytes of patternBytes(100, 3).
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
