/*
 * Gives the current local time from a function that tests can replace through setClockForTesting.
 * SecondsSinceMidnight reads the time through Now, so a test clock reaches it too. FormatDate
 * formats whatever time it is given.
 */
#include "platform/os/clock.h"

namespace qvn {
namespace {
std::function<QDateTime()> &clockSource()
{
    static std::function<QDateTime()> source;
    return source;
}
}  // namespace

QDateTime Now()
{
    const auto &source = clockSource();
    // An empty function means no test clock is set.
    return source ? source() : QDateTime::currentDateTime();
}

double SecondsSinceMidnight()
{
    const QTime t = Now().time();
    // For example, 01:02:03.500 gives 3723500 ms, so the result is 3723.5.
    return t.msecsSinceStartOfDay() / 1000.0;
}

void setClockForTesting(std::function<QDateTime()> source)
{
    clockSource() = std::move(source);
}

QString FormatDate(const QDateTime &t, const char *format)
{
    const QString f = QString::fromLatin1(format);
    // The named formats write months as lowercase mm and hours as hh. They are mapped to Qt's MM
    // and HH, and any other format text goes to Qt as it is.
    if (f == QLatin1String("yymmdd"))
        return t.toString(QStringLiteral("yyMMdd"));
    if (f == QLatin1String("yy/mm/dd hh:mm"))
        return t.toString(QStringLiteral("yy/MM/dd HH:mm"));
    if (f == QLatin1String("yy_mm_dd"))
        return t.toString(QStringLiteral("yy_MM_dd"));
    if (f == QLatin1String("hh_mm_ss"))
        return t.toString(QStringLiteral("HH_mm_ss"));
    if (f == QLatin1String("hh:mm:ss"))
        return t.toString(QStringLiteral("HH:mm:ss"));
    if (f == QLatin1String("yyyy/mm/dd hh:mm:ss"))
        return t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    return t.toString(f);
}

}  // namespace qvn
