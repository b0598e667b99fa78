/*
 * Runs vsftpd through a shell script and waits until it really serves: start() reads PORT, ROOT
 * and, if present, CONF lines from the script's output, then probes the port until vsftpd's own
 * greeting answers. setTls() and setMaxRate() only add variables to the process environment, so
 * they count only when called before start(). stop() kills the script, and removes the root folder
 * and configuration file only when their paths carry the /tmp prefixes of ones the script made, so
 * a root the caller gave is left in place.
 */
#include "support/vsftpdserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace qvn::test {

bool VsftpdServer::available(QString *why)
{
    // Checks the effective user id, so a test can skip instead of failing on an ordinary account.
    if (::geteuid() != 0) {
        *why = QStringLiteral("vsftpd needs root to log a local user in");
        return false;
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/vsftpd"))) {
        *why = QStringLiteral("/usr/sbin/vsftpd is not installed");
        return false;
    }
    return true;
}

// An empty script falls back to vsftpd.sh under the test data folder.
VsftpdServer::VsftpdServer(const QString &script)
    : m_script(script.isEmpty() ? QStringLiteral(QVN_TEST_DATA_DIR "/support/vsftpd.sh") : script)
{
}

VsftpdServer::~VsftpdServer()
{
    stop();
}

void VsftpdServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Only a folder under the script's own /tmp prefix is deleted; a caller's root never matches.
    if (m_root.startsWith(QStringLiteral("/tmp/qvn-vsftpd.")))
        QDir(m_root).removeRecursively();
    if (m_conf.startsWith(QStringLiteral("/tmp/qvn-vsftpd-conf.")))
        QFile::remove(m_conf);
    // Clearing both makes a second stop(), such as the destructor's after an explicit one, remove
    // nothing.
    m_root.clear();
    m_conf.clear();
}

// True when a connection to the port is answered with vsftpd's own 220 greeting (not
// another server's that took the port after vsftpd failed to bind it).
static bool greets(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!probe.waitForConnected(1000))
        return false;
    QByteArray reply;
    const QDeadlineTimer deadline(3000);
    // Reads until the first line is complete, 3 seconds pass, or 200 ms go by with no data.
    while (!reply.contains('\n') && !deadline.hasExpired() && probe.waitForReadyRead(200))
        reply += probe.readAll();
    // QUIT ends the session before the probe socket is closed.
    probe.write("QUIT\r\n");
    probe.waitForBytesWritten(500);
    return reply.startsWith("220") && reply.contains("vsFTPd");
}

void VsftpdServer::setTls(const QString &certFile, const QString &keyFile)
{
    QProcessEnvironment env = m_process.processEnvironment();
    // An empty environment means none was set yet; starting from the system's keeps PATH, and
    // starting from the existing one keeps what the other setter added.
    if (env.isEmpty())
        env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QVN_VSFTPD_TLS_CERT"), QFileInfo(certFile).absoluteFilePath());
    env.insert(QStringLiteral("QVN_VSFTPD_TLS_KEY"), QFileInfo(keyFile).absoluteFilePath());
    m_process.setProcessEnvironment(env);
}

void VsftpdServer::setMaxRate(qint64 bytesPerSecond)
{
    QProcessEnvironment env = m_process.processEnvironment();
    if (env.isEmpty())
        env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QVN_VSFTPD_MAX_RATE"), QString::number(bytesPerSecond));
    m_process.setProcessEnvironment(env);
}

bool VsftpdServer::start(const QString &root)
{
    QStringList arguments{m_script};
    if (!root.isEmpty())
        arguments << root;
    m_process.start(QStringLiteral("/bin/sh"), arguments);
    QByteArray out;
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
        const qsizetype p = out.indexOf("PORT "), r = out.indexOf("ROOT ");
        // Parsing begins once both PORT and ROOT are seen and the ROOT line has its newline.
        if (p >= 0 && r >= 0 && out.indexOf('\n', r) > r) {
            // "PORT 2121\n" gives 2121; text that is not a number gives 0, which ends the wait as
            // a failure.
            m_port = quint16(out.mid(p + 5, out.indexOf('\n', p) - p - 5).trimmed().toUInt());
            m_root = QString::fromUtf8(out.mid(r + 5, out.indexOf('\n', r) - r - 5).trimmed());
            const qsizetype c = out.indexOf("CONF ");
            if (c >= 0)
                m_conf = QString::fromUtf8(out.mid(c + 5, out.indexOf('\n', c) - c - 5).trimmed());
            // No usable port: report the script's output as the error.
            if (m_port == 0)
                break;
            // The script prints the port before vsftpd has bound it: wait for the greeting,
            // so that a caller never races the server's start.
            while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
                if (greets(m_port))
                    return true;
                // Short pause between probes; the inner loop shares the 15-second deadline with
                // the read loop.
                QThread::msleep(50);
            }
            // Added to the output, so error() says why the start failed.
            out += "vsftpd did not greet on port " + QByteArray::number(m_port) + '\n';
            break;
        }
        // The script exited without printing both lines, so there is nothing more to wait for.
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    // Standard output gathered so far plus standard error, so the caller sees the script's own
    // messages.
    m_error = QString::fromUtf8(out + m_process.readAllStandardError());
    return false;
}

}  // namespace qvn::test
