#include "install/parallelfetch.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "ftp/ftpsession.h"
#include "platform/os/clock.h"
#include "platform/net/ftpfactory.h"
#include "platform/os/yield.h"
#include "window/d000f.h"

#include <QMutex>
#include <QThread>

#include <deque>
#include <optional>
#include <algorithm>
#include <utility>

namespace qvn::install {

// One login of a parallel fetch: a thread with its own event loop, transfer window and
// FTP control. Rows wait in the session's queue (at most kQueue, the row in progress
// included) and are fetched in the order they came; while one is fetched, the one after
// it on the same site is named to the FTP control (NextRetrieve), so that its first
// commands can go out with the current RETR. The closing logout and the stop button
// reach the session as calls queued to its context object; the stop button is seen by
// the waits of the row in progress, and rows still waiting are then handed back
// untouched, as are those after a row that failed.
class FetchSession : public QThread
{
public:
    // Three: when a row ends, the next one starts at once and the one after it is
    // already there to be named ahead, while the pool hands over a new third.
    static constexpr int kQueue = 3;

    FetchSession(ParallelFetch &pool, int index) : m_pool(pool), m_index(index)
    {
        m_context.moveToThread(this);
    }
    ~FetchSession() override
    {
        cancel();
        quit();
        wait();
    }

    void post(std::function<void()> call)
    {
        QMetaObject::invokeMethod(&m_context, std::move(call), Qt::QueuedConnection);
    }
    void cancel()
    {
        post([this] {
            if (m_window)
                m_window->intCancel = -1;
        });
    }
    // Queues a row; the session takes it once the rows before it are done.
    void enqueue(const FetchJob &job)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_jobs.push_back(job);
        }
        post([this] { pump(); });
    }

    // ---- on the session's thread ----
    void pump()
    {
        if (m_running) {
            // A row is being fetched: the one that just came may follow it.
            nameNext();
            return;
        }
        m_running = true;
        for (;;) {
            std::optional<FetchJob> job;
            {
                QMutexLocker lock(&m_mutex);
                if (m_jobs.empty())
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            if (m_window->intCancel || job->row > m_pool.m_firstFailed)
                reportUntouched(*job);
            else
                runJob(*job);
        }
        m_running = false;
    }
    void runJob(const FetchJob &job)
    {
        FetchOutcome outcome;
        outcome.row = job.row;
        outcome.session = m_index;
        m_log.clear();
        try {
            D000F &w = *m_window;
            // A row without a manifest entry fails in FetchFile before any transfer: no login for it.
            const bool failed = job.entry.hasEntry() && SwitchSite(w, m_current, job.site, false);
            outcome.result = FetchFile(w, job.site, job.remote, job.local, job.expected, failed,
                                       [&outcome](const RowWrite &write) { outcome.write = write; }, job.entry,
                                       nextOnSite(job.site));
        } catch (...) {
            // Nothing below a transfer is expected to throw; should it, the row has failed
            // (its copy was restored as the stack unwound) and the pass ends.
            outcome.result.failed = true;
        }
        // The pass ends with this row: the rows after it waiting here and in the other
        // sessions, which it would not have handed over any more, do not start.
        if (outcome.result.failed) {
            int first = m_pool.m_firstFailed;
            while (job.row < first && !m_pool.m_firstFailed.compare_exchange_weak(first, job.row)) {
            }
        }
        report(std::move(outcome));
    }
    void runLogout()
    {
        FetchOutcome outcome;
        outcome.row = -1;
        outcome.session = m_index;
        m_log.clear();
        if (!m_current.host.isEmpty()) {
            m_window->intFtpError = 0;
            if (FtpLogout(*m_window, m_current.host, m_current.user, m_current.password) != 0)
                outcome.result.failed = true;
            m_current = {};
        }
        report(std::move(outcome));
    }

protected:
    void run() override
    {
        D000F window;
        window.setFtp(CreateFtpControl(m_pool.m_port, m_pool.m_tls));
        window.lngSpeed = m_pool.m_minimumSpeed;
        QObject::connect(&window, &LogBox::logAppended, &window, [this](const QString &text) { m_log += text; });
        QObject *receiver = m_pool.m_receiver.get();
        ParallelFetch *pool = &m_pool;
        const int index = m_index;
        QObject::connect(&window.lblCount, &UiLabel::changed, &window, [&window, receiver, pool, index] {
            const qint64 bytes = window.lblCount.Caption().toLongLong();
            QMetaObject::invokeMethod(
                receiver, [pool, index, bytes] { pool->m_bytes[size_t(index)] = bytes; }, Qt::QueuedConnection);
        });
        m_window = &window;
        exec();
        m_window = nullptr;
    }

private:
    // The remote file of the row waiting after the current one, when it is on site.
    QString nextOnSite(const FtpConnection &site)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_pool.m_pipelining || m_jobs.empty() || !(m_jobs.front().site == site) || !m_jobs.front().entry.hasEntry())
            return {};
        return m_jobs.front().remote;
    }
    // A row came while the one before it is fetched: the FTP control may still send its
    // first commands with the current RETR.
    void nameNext()
    {
        if (m_window && m_window->Ftp1 && m_window->Ftp1->NextRetrieve.isEmpty() && !m_current.host.isEmpty())
            m_window->Ftp1->NextRetrieve = nextOnSite(m_current);
    }
    // A row the stop button kept from starting: handed back as it was, nothing written.
    void reportUntouched(const FetchJob &job)
    {
        FetchOutcome outcome;
        outcome.row = job.row;
        outcome.session = m_index;
        m_log.clear();
        report(std::move(outcome));
    }
    void report(FetchOutcome outcome)
    {
        outcome.log = std::exchange(m_log, QString());
        ParallelFetch *pool = &m_pool;
        QMetaObject::invokeMethod(
            m_pool.m_receiver.get(), [pool, outcome = std::move(outcome)] { pool->finished(outcome); },
            Qt::QueuedConnection);
    }

    ParallelFetch &m_pool;
    const int m_index;
    QObject m_context;
    QMutex m_mutex;  // guards m_jobs, which the pool's thread fills
    std::deque<FetchJob> m_jobs;
    // Used on the session's thread only.
    bool m_running = false;  // pump is fetching rows
    D000F *m_window = nullptr;
    FtpConnection m_current;
    QString m_log;
};

ParallelFetch::ParallelFetch(D000F &window, int sessions, quint16 port, const TlsSettings &tls, double totalBytes,
                             bool pipelining)
    : m_window(window), m_limit(std::max(sessions, 1)), m_port(port), m_tls(tls), m_minimumSpeed(window.lngSpeed),
      m_totalBytes(totalBytes), m_pipelining(pipelining), m_passStart(SecondsSinceMidnight()), m_receiver(new QObject)
{
}

ParallelFetch::~ParallelFetch()
{
    // Every session is told first, so that they stop together; then each is waited for.
    for (auto &s : m_sessions)
        s->cancel();
    m_sessions.clear();
}

bool ParallelFetch::hasIdle() const
{
    return int(m_sessions.size()) < m_limit
           || std::any_of(m_rows.begin(), m_rows.end(), [](int n) { return n < FetchSession::kQueue; });
}

int ParallelFetch::busy() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](int n) { return n > 0; }));
}

void ParallelFetch::start(const FetchJob &job, const RowWriter &)
{
    m_window.lblStart.setCaption(FormatDate(Now(), "hh:mm:ss"));
    // A session that is logged in already and idle is used before a new one is opened,
    // and a new one before a row waits behind another.
    auto idle = std::find(m_rows.begin(), m_rows.end(), 0);
    size_t index = size_t(idle - m_rows.begin());
    if (idle == m_rows.end() && int(m_sessions.size()) < m_limit) {
        index = m_sessions.size();
        m_sessions.push_back(std::make_unique<FetchSession>(*this, int(index)));
        m_rows.push_back(0);
        m_bytes.push_back(0);
        m_sessions.back()->start();
    } else if (idle == m_rows.end()) {
        index = size_t(std::min_element(m_rows.begin(), m_rows.end()) - m_rows.begin());
    }
    if (m_rows[index] == 0)
        m_bytes[index] = 0;
    ++m_rows[index];
    m_sessions[index]->enqueue(job);
}

std::vector<FetchOutcome> ParallelFetch::takeFinished()
{
    return std::exchange(m_finished, {});
}

void ParallelFetch::cancel()
{
    for (auto &s : m_sessions)
        s->cancel();
}

std::vector<FetchOutcome> ParallelFetch::logoutAll()
{
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        ++m_rows[i];
        FetchSession *session = m_sessions[i].get();
        session->post([session] { session->runLogout(); });
    }
    while (busy() > 0)
        yieldToEventLoop();
    std::vector<FetchOutcome> outcomes = takeFinished();
    std::sort(outcomes.begin(), outcomes.end(),
              [](const FetchOutcome &a, const FetchOutcome &b) { return a.session < b.session; });
    return outcomes;
}

qint64 ParallelFetch::bytesInFlight() const
{
    qint64 sum = 0;
    for (size_t i = 0; i < m_bytes.size(); ++i)
        sum += m_rows[i] > 0 ? m_bytes[i] : 0;
    return sum;
}

qint32 ParallelFetch::rowCompleted(const FetchResult &result, qint32 speed)
{
    m_doneBytes += result.size;
    const double elapsed = ElapsedBetween(m_passStart, SecondsSinceMidnight()).seconds;
    if (elapsed > 0 && m_doneBytes > 0)
        return roundToInt32(double(m_doneBytes) / elapsed);
    return speed;
}

void ParallelFetch::showProgress()
{
    D000F &w = m_window;
    const qint64 done = m_doneBytes + bytesInFlight();
    w.lblCount.setCaption(QString::number(done));
    if (m_totalBytes >= 1)
        w.lblPercent.setCaption(QString::number(qint64(roundHalfEven(double(done) / m_totalBytes * 100))) + QStringLiteral("%"));
    const double elapsed = roundHalfEven(ElapsedBetween(m_passStart, SecondsSinceMidnight()).seconds);
    const qint64 rate = elapsed > 0 ? qint64(roundHalfEven(double(done) / elapsed)) : 0;
    w.lblRate.setCaption(D000F::RateTextFor(rate));
    w.lblTime.setCaption(w.RemainTimeTextFor(rate, toInt32Clamped(double(done)), toInt32Clamped(m_totalBytes)));
}

void ParallelFetch::finished(FetchOutcome outcome)
{
    const size_t i = size_t(outcome.session);
    m_rows[i] = std::max(m_rows[i] - 1, 0);
    m_bytes[i] = 0;
    m_finished.push_back(std::move(outcome));
}

}  // namespace qvn::install
