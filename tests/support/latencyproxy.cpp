/*
 * Drives the latency proxy script as a child process and reads what it reports. The constructor
 * and both setters only collect command-line arguments, and start() hands them to a ServerProcess,
 * so a setter called after start() never reaches the running proxy. measureRoundTripMs speaks FTP
 * through the proxy, and clientFlights parses the trace file the proxy wrote.
 */
#include "support/latencyproxy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

namespace qvn::test {

namespace {

// Reads from the socket until a complete reply line starting with `code` (empty: any
// code) and a blank has arrived.
bool readReply(QTcpSocket &s, const QByteArray &code, QByteArray &buffer, const QElapsedTimer &clock)
{
    while (clock.elapsed() < 10000) {
        qsizetype start = 0;
        for (qsizetype nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n', start)) {
            const QByteArray line = buffer.mid(start, nl - start);
            start = nl + 1;
            // An FTP reply's last line has a space after its code, as in "220 ready"; a
            // continuation line such as "220-welcome" does not. Only that last line ends the wait,
            // and the lines before it are dropped.
            const bool final = code.isEmpty() ? line.size() >= 4 && line[3] == ' ' : line.startsWith(code + ' ');
            if (final) {
                // Bytes after the matched line stay in buffer for the next call.
                buffer.remove(0, start);
                return true;
            }
        }
        buffer.remove(0, start);
        if (!s.waitForReadyRead(200) && s.state() != QAbstractSocket::ConnectedState)
            return false;
        buffer += s.readAll();
    }
    return false;
}

}  // namespace

LatencyProxy::LatencyProxy(quint16 targetPort, int delayMs, qint64 rate)
    : m_args{QStringLiteral("--target-port"), QString::number(targetPort), QStringLiteral("--delay-ms"),
             QString::number(delayMs), QStringLiteral("--rate"), QString::number(rate)}
{
}

LatencyProxy::~LatencyProxy() = default;

void LatencyProxy::setCutAfter(qint64 bytes)
{
    m_args << QStringLiteral("--cut-after") << QString::number(bytes);
}

void LatencyProxy::setTraceFile(const QString &path)
{
    m_tracePath = path;
    m_args << QStringLiteral("--trace") << path;
}

bool LatencyProxy::start()
{
    m_process = std::make_unique<ServerProcess>(QStringLiteral("latencyproxy.py"), m_args);
    if (!m_process->isRunning()) {
        m_error = m_process->errorText();
        return false;
    }
    return true;
}

qint64 LatencyProxy::measureRoundTripMs() const
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port());
    if (!s.waitForConnected(5000))
        return -1;
    QElapsedTimer clock;
    // One clock covers both replies, so the greeting and the NOOP reply share the ten seconds.
    clock.start();
    QByteArray buffer;
    if (!readReply(s, "220", buffer, clock))
        return -1;
    QElapsedTimer trip;
    trip.start();
    s.write("NOOP\r\n");
    // Any reply will do: a server may refuse NOOP before a login (530).
    if (!readReply(s, QByteArray(), buffer, clock))
        return -1;
    const qint64 ms = trip.elapsed();
    s.write("QUIT\r\n");
    s.waitForBytesWritten(1000);
    return ms;
}

QStringList LatencyProxy::clientFlights() const
{
    QStringList flights;
    QFile f(m_tracePath);
    if (m_tracePath.isEmpty() || !f.open(QIODevice::ReadOnly))
        return flights;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        // "<ms> <connection> C <commands>"
        const QList<QByteArray> parts = raw.split(' ');
        if (parts.size() >= 4 && parts[2] == "C")
            flights << QString::fromLatin1(raw.mid(parts[0].size() + parts[1].size() + 4));
    }
    return flights;
}

}  // namespace qvn::test
