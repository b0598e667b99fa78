#pragma once
#include <QDateTime>
#include <functional>

namespace qvn {

// The local clock. Every wait and rate in the program is measured in seconds since
// midnight, so a wait that spans midnight sees the clock go back to 0.
QDateTime Now();

// Seconds since local midnight, with fraction.
double SecondsSinceMidnight();

// Replaces the clock for tests (an empty function restores the real one).
void setClockForTesting(std::function<QDateTime()> source);

// Date texts in the system's formats.
QString FormatDate(const QDateTime &t, const char *format);  // "yymmdd", "yy/mm/dd hh:mm", "yy_mm_dd", "hh_mm_ss"

}  // namespace qvn
