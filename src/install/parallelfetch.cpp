#include "install/parallelfetch.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "ftp/ftpsession.h"
#include "platform/os/clock.h"
#include "platform/net/ftpfactory.h"
#include "platform/os/yield.h"
#include "window/d000f.h"

#include <QThread>

#include <algorithm>
#include <utility>

namespace qvn::install {

// One login of a parallel fetch: a thread with its own event loop, transfer window and
// FTP control. Rows and the closing logout reach it as calls queued to its context
// object, one at a time (the pool hands a session nothing while it is busy); the stop
// button reaches it the same way and is seen by the waits of the row in progress.
class FetchSession : public QThread
{
public:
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

    // ---- on the session's thread ----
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
                                       [&outcome](const RowWrite &write) { outcome.write = write; }, job.entry);
        } catch (...) {
            // Nothing below a transfer is expected to throw; should it, the row has failed
            // (its copy was restored as the stack unwound) and the pass ends.
            outcome.result.failed = true;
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
    // Used on the session's thread only.
    D000F *m_window = nullptr;
    FtpConnection m_current;
    QString m_log;
};

ParallelFetch::ParallelFetch(D000F &window, int sessions, quint16 port, const TlsSettings &tls, double totalBytes)
    : m_window(window), m_limit(std::max(sessions, 1)), m_port(port), m_tls(tls), m_minimumSpeed(window.lngSpeed),
      m_totalBytes(totalBytes), m_passStart(SecondsSinceMidnight()), m_receiver(new QObject)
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
    return int(m_sessions.size()) < m_limit || std::find(m_busy.begin(), m_busy.end(), false) != m_busy.end();
}

int ParallelFetch::busy() const
{
    return int(std::count(m_busy.begin(), m_busy.end(), true));
}

void ParallelFetch::start(const FetchJob &job, const RowWriter &)
{
    m_window.lblStart.setCaption(FormatDate(Now(), "hh:mm:ss"));
    // A session that is logged in already is used before a new one is opened.
    auto idle = std::find(m_busy.begin(), m_busy.end(), false);
    size_t index = size_t(idle - m_busy.begin());
    if (idle == m_busy.end()) {
        index = m_sessions.size();
        m_sessions.push_back(std::make_unique<FetchSession>(*this, int(index)));
        m_busy.push_back(false);
        m_bytes.push_back(0);
        m_sessions.back()->start();
    }
    m_busy[index] = true;
    m_bytes[index] = 0;
    FetchSession *session = m_sessions[index].get();
    session->post([session, job] { session->runJob(job); });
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
        m_busy[i] = true;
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
        sum += m_busy[i] ? m_bytes[i] : 0;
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
    m_busy[size_t(outcome.session)] = false;
    m_bytes[size_t(outcome.session)] = 0;
    m_finished.push_back(std::move(outcome));
}

}  // namespace qvn::install
