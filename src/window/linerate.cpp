/*
 * dataEvent turns consecutive data events into spans and holds back the newest one until another
 * follows; add keeps a sliding window of those spans, and rate divides the window's bytes by its
 * seconds.
 */
#include "window/linerate.h"

#include "base/rounding.h"

namespace qvn {

void LineRateMeter::dataEvent(double now, qint64 count)
{
    // A count that went back (a new transfer) or a clock that went back (midnight)
    // starts a new flow.
    if (!m_flowing || count < m_lastCount || now < m_lastTime) {
        m_flowing = true;
        m_pending.reset();
    } else {
        if (m_pending)
            add(*m_pending);
        m_pending = Span{now - m_lastTime, count - m_lastCount};
    }
    m_lastTime = now;
    m_lastCount = count;
}

void LineRateMeter::transferEnded()
{
    m_flowing = false;
    m_pending.reset();
}

std::optional<qint64> LineRateMeter::rate() const
{
    if (m_seconds < kMinimumSeconds)
        return std::nullopt;
    return static_cast<qint64>(roundHalfEven(double(m_bytes) / m_seconds));
}

void LineRateMeter::add(const Span &span)
{
    m_spans.push_back(span);
    m_seconds += span.seconds;
    m_bytes += span.bytes;
    // The oldest spans are dropped while the rest still cover 5 seconds; e.g. with spans of 2, 2
    // and 2 s, dropping the first would leave 4, so all three stay.
    while (m_spans.size() > 1 && m_seconds - m_spans.front().seconds >= kWindowSeconds) {
        m_seconds -= m_spans.front().seconds;
        m_bytes -= m_spans.front().bytes;
        m_spans.pop_front();
    }
}

}  // namespace qvn
