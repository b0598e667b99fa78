#pragma once
#include "install/rowfetch.h"
#include "platform/net/tls.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace qvn::install {

class FetchSession;

// Fetches rows over up to `sessions` FTP logins at once. Each session runs in a thread
// of its own with a transfer window that is never shown (its FTP control, its
// time-out timers, its minimum-speed watch) and keeps its login between rows, so that
// the five attempts, the size checks and the set-aside copy of a row are those of
// FetchFile. A session takes up to two more rows while it fetches one, so that the next
// file's first commands can go out with the current one's; rows still waiting when the
// stop button is pressed come back untouched. A session's log lines are kept per row and
// handed over whole with the outcome; the list itself is written only by the caller, on its own thread, from the
// outcomes. Sessions are started as rows need them, an idle one before a new one, so a
// session's rows come in the order they were handed over. The window shows the start
// time of the most recent row and the byte count, rate and remaining time of all rows
// together.
class ParallelFetch final : public RowConnections
{
public:
    // totalBytes: the bytes of the rows still to install, for the window's percentage
    // and remaining time. The minimum speed is the window's.
    // pipelining: a session names the row waiting after the current one to its FTP control.
    ParallelFetch(D000F &window, int sessions, quint16 port, const TlsSettings &tls, double totalBytes,
                  bool pipelining = true);
    // Stops whatever is still running (as the stop button does) and waits for every
    // session to end; their copies are then restored and their logins dropped.
    ~ParallelFetch() override;
    ParallelFetch(const ParallelFetch &) = delete;
    ParallelFetch &operator=(const ParallelFetch &) = delete;

    // A session can take a row: one has fewer than three, or another may still be opened.
    bool hasIdle() const override;
    // Hands the row to an idle session; its writes come back with its outcome.
    void start(const FetchJob &job, const RowWriter &writeNow) override;
    std::vector<FetchOutcome> takeFinished() override;
    // Passed on to every session (each ends its row as a stopped transfer does).
    void cancel() override;
    // Each wait is bounded as FtpLogout's is.
    std::vector<FetchOutcome> logoutAll() override;
    // The bytes of all rows completed so far over the time since the first was handed over.
    qint32 rowCompleted(const FetchResult &result, qint32 speed) override;
    void showProgress() override;

private:
    friend class FetchSession;
    void finished(FetchOutcome outcome);
    int busy() const;
    // Bytes of the files in flight that are already in place.
    qint64 bytesInFlight() const;

    D000F &m_window;
    int m_limit;
    quint16 m_port;
    TlsSettings m_tls;
    qint32 m_minimumSpeed;
    double m_totalBytes;
    bool m_pipelining;
    // The first row (by its position in the list) that failed, set by its session at once:
    // rows after it still waiting in a session are not started, as the pass would not
    // have handed them over; the rows before it were, and go on.
    std::atomic<int> m_firstFailed{std::numeric_limits<int>::max()};
    double m_passStart;
    qint64 m_doneBytes = 0;  // of the rows completed
    std::unique_ptr<QObject> m_receiver;  // lives on the caller's thread; outcomes arrive through it
    std::vector<std::unique_ptr<FetchSession>> m_sessions;
    std::vector<int> m_rows;    // rows (and the logout) handed to a session and not yet reported: busy while > 0
    std::vector<qint64> m_bytes;
    std::vector<FetchOutcome> m_finished;
};

}  // namespace qvn::install
