#pragma once
#include "install/rowfetch.h"
#include "platform/net/tls.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qvn::install {

// One row handed to a session: where its file comes from and goes to.
struct FetchJob
{
    int row = 0;  // the row's position in the list, handed back with the outcome
    FtpConnection site;
    QString remote;
    QString local;
    qint64 expected = 0;  // the list's size of the file
};

// What a session reports when a row (or its closing logout) is done: the lines the
// row wrote into the session's log, whole, the last write the list row is to receive,
// and the result.
struct FetchOutcome
{
    int row = 0;
    int session = 0;
    QString log;
    std::optional<RowWrite> write;
    FetchResult result;
};

class FetchSession;

// Fetches rows over up to `sessions` FTP logins at once. Each session runs in a thread
// of its own with a transfer window that is never shown (its FTP control, its
// time-out timers, its minimum-speed watch) and keeps its login between rows, so that
// the five attempts, the size checks and the set-aside copy of a row are those of
// FetchFile. A session's log lines are kept per row and handed over whole with the
// outcome; the list itself is written only by the caller, on its own thread, from the
// outcomes. Sessions are started as rows need them.
class ParallelFetch
{
public:
    ParallelFetch(int sessions, quint16 port, qint32 minimumSpeed, const TlsSettings &tls = {});
    // Stops whatever is still running (as the stop button does) and waits for every
    // session to end; their copies are then restored and their logins dropped.
    ~ParallelFetch();
    ParallelFetch(const ParallelFetch &) = delete;
    ParallelFetch &operator=(const ParallelFetch &) = delete;

    bool hasIdleSession() const;
    int busy() const;
    // Hands the row to an idle session.
    void start(const FetchJob &job);
    // The outcomes that arrived while the caller yielded to the event loop.
    std::vector<FetchOutcome> takeFinished();
    // The stop button, passed on to every session (each ends its row as a stopped
    // transfer does).
    void cancel();
    // Logs every session out of its site and waits for all of them (each wait is
    // bounded as FtpLogout's is). One outcome per session that was logged in; failed
    // when the logout reported an error.
    std::vector<FetchOutcome> logoutAll();
    // Bytes of the files in flight that are already in place, for the window's totals.
    qint64 bytesInFlight() const;

private:
    friend class FetchSession;
    void finished(FetchOutcome outcome);

    int m_limit;
    quint16 m_port;
    TlsSettings m_tls;
    qint32 m_minimumSpeed;
    std::unique_ptr<QObject> m_receiver;  // lives on the caller's thread; outcomes arrive through it
    std::vector<std::unique_ptr<FetchSession>> m_sessions;
    std::vector<bool> m_busy;
    std::vector<qint64> m_bytes;
    std::vector<FetchOutcome> m_finished;
};

}  // namespace qvn::install
