/*
 * Starts /usr/bin/python3 on a script from the test data's support folder and waits up to 20
 * seconds for its first stdout line, which must be "PORT <n>". After that the output pipes are
 * drained on every read signal. The destructor kills the process if it is still running.
 */
#include "support/serverprocess.h"

#include <QElapsedTimer>

namespace qvn::test {

QString supportDir()
{
    // QVN_TEST_DATA_DIR is a string literal joined with "/support" at compile time.
    return QStringLiteral(QVN_TEST_DATA_DIR "/support");
}

ServerProcess::ServerProcess(const QString &script, const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{supportDir() + QStringLiteral("/") + script} + arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return;
    }
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // The loop stops at the first complete line, whatever it says; a missing PORT line, or an exit
    // before any line, leaves m_port 0.
    while (t.elapsed() < 20000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
        const qsizetype nl = out.indexOf('\n');
        if (nl >= 0) {
            const QByteArray line = out.left(nl).trimmed();
            if (line.startsWith("PORT "))
                m_port = static_cast<quint16>(line.mid(5).toUInt());
            break;
        }
    }
    if (!m_port) {
        // The collected stdout and all of stderr become the error text.
        m_error = QString::fromUtf8(out + m_process.readAllStandardError());
        return;
    }
    // The server logs every connection; its output is read away whenever the test yields,
    // so that a full pipe never stalls the server.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_process.readAllStandardOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_process.readAllStandardError(); });
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();  // SIGKILL to this child's own pid
        m_process.waitForFinished(5000);
    }
}

}  // namespace qvn::test
