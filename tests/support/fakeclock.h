#pragma once
#include "platform/os/clock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace qvn::test {

// Replaces the program's clock for as long as it lives; advance() moves it on.
class FakeClock
{
public:
    explicit FakeClock(const QDateTime &start) : m_now(start)
    {
        setClockForTesting([this] { return m_now; });
    }
    ~FakeClock() { setClockForTesting({}); }
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }
    void set(const QDateTime &t) { m_now = t; }

private:
    QDateTime m_now;
};

// Replaces the program's clock for as long as it lives with one that starts at a given
// time and then runs at the real pace, so that a real transfer can be timed across
// midnight.
class RunningClock
{
public:
    explicit RunningClock(const QDateTime &start) : m_start(start)
    {
        m_since.start();
        setClockForTesting([this] { return m_start.addMSecs(m_since.elapsed()); });
    }
    ~RunningClock() { setClockForTesting({}); }
    RunningClock(const RunningClock &) = delete;
    RunningClock &operator=(const RunningClock &) = delete;

private:
    QDateTime m_start;
    QElapsedTimer m_since;
};

}  // namespace qvn::test
