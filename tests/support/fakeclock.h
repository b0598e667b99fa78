#pragma once
#include "platform/clock.h"

#include <QDateTime>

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

}  // namespace qvn::test
