#pragma once
#include "platform/db/database.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <utility>

namespace qvn {

// Writes of a run that go into a database in transactions of about a second: each
// write of its own would cost the file's synchronous commit (about a millisecond here)
// for every small file a run handles. A write is in the file at the latest about a
// second after it was made (a timer commits while the run yields, during the next
// transfer), and at the latest when the run flushes or ends; should the process end in
// between, the writes of that last second are missing and their file is handled again
// by the next run, so nothing is lost. The writes of one unit (a list row, a group of
// status rows) always go into one transaction.
class BatchedWrites
{
public:
    explicit BatchedWrites(Database &db) : m_db(db)
    {
        m_commit.setSingleShot(true);
        // The timer fires only while the run yields (during a transfer), never inside a
        // row's edit. It may fire inside a long statement of the same database, whose
        // events run from the engine's progress handler, where the database cannot be used:
        // the commit then waits until the statement has returned. An error cannot leave
        // the event loop: it is kept for the next write.
        QObject::connect(&m_commit, &QTimer::timeout, [this] {
            if (m_db.isOpen() && m_db.statementRunning()) {
                m_commit.start(kRetryMs);
                return;
            }
            try {
                if (m_db.isOpen() && m_db.inTransaction())
                    m_db.commitTrans();
            } catch (const DbError &e) {
                m_failure = e.message();
            }
        });
    }
    ~BatchedWrites()
    {
        // An error that ends the run keeps the rows already written (the write that
        // failed changed nothing).
        try {
            flush();
        } catch (...) {
        }
    }
    BatchedWrites(const BatchedWrites &) = delete;
    BatchedWrites &operator=(const BatchedWrites &) = delete;

    void beforeWrite()
    {
        raiseKeptFailure();
        if (m_db.inTransaction())
            return;
        m_db.beginTrans();
        m_clock.start();
        m_commit.start(kCommitMs);
    }
    // At the end of each row.
    void rowDone()
    {
        raiseKeptFailure();
        if (m_db.inTransaction() && m_clock.elapsed() >= 1000)
            m_db.commitTrans();
    }
    void flush()
    {
        m_commit.stop();
        raiseKeptFailure();
        if (m_db.isOpen() && m_db.inTransaction())
            m_db.commitTrans();
    }

private:
    static constexpr int kCommitMs = 1000;  // a transaction's length
    static constexpr int kRetryMs = 50;     // how soon a commit put off by a running statement is tried again

    void raiseKeptFailure()
    {
        if (!m_failure.isEmpty())
            throw DbError(std::exchange(m_failure, QString()));
    }

    Database &m_db;
    QElapsedTimer m_clock;
    QTimer m_commit;
    QString m_failure;
};

}  // namespace qvn
