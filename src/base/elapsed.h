#pragma once

namespace qvn {

// The time between two readings of the seconds-since-midnight clock, by which every wait
// of the program is measured. The clock goes back to 0 at midnight, so a reading more
// than a second below the start means midnight has passed (a start rounded to the
// second can lie up to half a second ahead of the clock without that). Then `seconds`
// counts on across midnight (now + 86400 - start) and `crossedMidnight` is set, so that
// each wait can state what midnight does to it: most bounds hold across it; the login
// limit does not fire past it; the countdown waits end at it.
struct Elapsed
{
    double seconds = 0;
    bool crossedMidnight = false;
};

inline Elapsed ElapsedBetween(double start, double now)
{
    const double d = now - start;
    if (d < -1)
        return {d + 86400, true};
    return {d, false};
}

}  // namespace qvn
