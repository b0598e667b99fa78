#pragma once
#include "base/elapsed.h"

#include <QtGlobal>

namespace qvn {

class Sha256;

// The limits one download runs under, so that no server can keep a run busy or fill
// the disk: the most bytes the local file may hold, and the least rate the transfer
// must keep up. Both are off by default.
struct TransferBounds
{
    qint64 maxBytes = -1;        // most bytes the local file may hold; negative: no bound
    qint64 minimumRate = 0;      // bytes a second each window must average; 0: no watch
    int rateWindowSeconds = 30;  // length of one window of the rate watch
    // When set, the download adds to it every byte it writes into the local file, in
    // order, after reset() at the start of the transfer (and, for a transfer that resumes
    // at an offset, the file's first offset bytes). When the download ends, it holds the
    // digest of the local file without a second read. Owned by the caller.
    Sha256 *digest = nullptr;
    // An FTP retrieve that continues the local file from this byte (REST), when 0 or more;
    // the control lowers it to what the file holds. Negative: the retrieve's own rule.
    qint64 resumeFrom = -1;
};

// Watches a transfer's byte count against TransferBounds::minimumRate on the program's
// clock (seconds since midnight, see base/elapsed.h). Each window must bring at least
// minimumRate x window bytes, counted from the moment the watch starts, so that a
// server that never sends, or sends a byte now and then to keep the idle timers quiet,
// is found within one window.
class RateWatch
{
public:
    explicit RateWatch(const TransferBounds &bounds) : m_bounds(bounds) {}

    void start(double now, qint64 count)
    {
        m_windowStart = now;
        m_windowCount = count;
    }

    // True when the window that ended by now brought too few bytes. A window that
    // brought enough starts the next one.
    [[nodiscard]] bool tooSlow(double now, qint64 count)
    {
        if (m_bounds.minimumRate <= 0 || m_bounds.rateWindowSeconds <= 0)
            return false;
        if (ElapsedBetween(m_windowStart, now).seconds < m_bounds.rateWindowSeconds)
            return false;
        if (count - m_windowCount < m_bounds.minimumRate * m_bounds.rateWindowSeconds)
            return true;
        start(now, count);
        return false;
    }

private:
    TransferBounds m_bounds;
    double m_windowStart = 0;
    qint64 m_windowCount = 0;
};

}  // namespace qvn
