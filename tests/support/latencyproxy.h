#pragma once
#include "support/serverprocess.h"

#include <memory>

namespace qvn::test {

// A simulated line between the program and a local FTP server (support/latencyproxy.py):
// every byte arrives delayMs later in each direction, at most rate bytes a second per
// connection and direction (0: no limit). Passive data connections go over the same
// line. Point the FTP control at port() instead of the server's port. The destructor
// ends the proxy process.
class LatencyProxy
{
public:
    LatencyProxy(quint16 targetPort, int delayMs, qint64 rate = 0);
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy &) = delete;
    LatencyProxy &operator=(const LatencyProxy &) = delete;

    // Before start(): the proxy appends a trace of every control connection to path.
    void setTraceFile(const QString &path);
    // Before start(): the first data connection that brings more than bytes from the server
    // is reset there, once (the client receives exactly bytes of it).
    void setCutAfter(qint64 bytes);
    // Starts the proxy; false (with the reason in error()) when it did not come up.
    bool start();
    quint16 port() const { return m_process ? m_process->port() : 0; }
    QString error() const { return m_error; }

    // Measures one round trip through the proxy to the FTP server: the time from a NOOP
    // sent after the greeting to its reply (whatever its code), in milliseconds; -1 when no reply came
    // within 10 seconds. Tests check it before they rely on the line's delay.
    qint64 measureRoundTripMs() const;

    // From the trace: the chunks the clients sent on control connections, in order, each
    // with its commands joined by "|". Commands sent together arrive as one chunk; a
    // command that waited for a reply arrives alone, so each chunk is one flight (one
    // round trip) of commands.
    QStringList clientFlights() const;

private:
    QStringList m_args;
    std::unique_ptr<ServerProcess> m_process;
    QString m_error;
    QString m_tracePath;
};

}  // namespace qvn::test
