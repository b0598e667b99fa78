#pragma once
#include <QtGlobal>

#include <deque>
#include <optional>

namespace qvn {

// The line's rate as the minimum-speed watch judges it: the bytes of the transfers over
// the time their data was flowing, across transfers. The handshakes of a transfer (the
// replies before its data, the wait for its final reply) are no part of it: on a line
// with a long round trip they take most of the time of a small file, and a rate counted
// over them says nothing about how fast the line moves data.
//
// Each transfer's data time starts at its first data event; the bytes of that event and
// of its last one (which may have waited for the final reply) are left out. The rate is
// taken over the most recent kWindowSeconds of data time, which spans several small
// files, and is known once kMinimumSeconds of data time have been seen.
class LineRateMeter
{
public:
    static constexpr double kWindowSeconds = 5;
    static constexpr double kMinimumSeconds = 1;

    // A data event of the transfer in progress at `now` (seconds since midnight) with
    // `count` bytes moved by the transfer so far.
    void dataEvent(double now, qint64 count);
    // The transfer in progress has ended or a new one is being set up: its data time
    // ends at its last data event.
    void transferEnded();
    // The line's rate in bytes a second, rounded; nullopt while too little data time is known.
    std::optional<qint64> rate() const;

private:
    struct Span
    {
        double seconds;
        qint64 bytes;
    };
    void add(const Span &span);

    std::deque<Span> m_spans;
    double m_seconds = 0;
    qint64 m_bytes = 0;
    bool m_flowing = false;
    double m_lastTime = 0;
    qint64 m_lastCount = 0;
    std::optional<Span> m_pending;  // the newest span, kept until a later one shows it was no last one
};

}  // namespace qvn
