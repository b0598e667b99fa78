/*
 * Parses a decimal text into a bounded whole number by scanning the sign, integer digits and
 * fraction digits by hand, then rounding on the digit strings.
 */
#include "base/rounding.h"

namespace qvn {

std::optional<qint64> parseRoundedInteger(const QString &text, qint64 minValue, qint64 maxValue)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        negative = t[i++] == u'-';
    QString whole, fraction;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9')
        whole += t[i++];
    if (i < t.size() && t[i] == u'.') {
        ++i;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9')
            fraction += t[i++];
    }
    // Trailing characters, or no digit at all ("+", "."), reject the text; ".5" and "7." are
    // accepted.
    if (i != t.size() || (whole.isEmpty() && fraction.isEmpty()))
        return std::nullopt;

    // Work on the digits themselves so that no binary rounding can move a half.
    while (whole.size() > 1 && whole.startsWith(u'0'))
        whole.remove(0, 1);
    // Once leading zeros are removed, 18 digits always fit a qint64, so toLongLong cannot
    // overflow. 19 or more digits are refused, even when in range.
    if (whole.size() > 18)
        return std::nullopt;
    qint64 magnitude = whole.isEmpty() ? 0 : whole.toLongLong();
    if (!fraction.isEmpty()) {
        const QChar first = fraction[0];
        const bool restZero = QStringView(fraction).mid(1).count(u'0') == fraction.size() - 1;
        // Only the first fraction digit and whether the rest are zeros decide: 2.5 gives 2, 3.5
        // gives 4, 2.51 gives 3.
        if (first > u'5' || (first == u'5' && !restZero))
            ++magnitude;
        else if (first == u'5' && restZero && (magnitude % 2) != 0)
            ++magnitude;  // exact half: to the even neighbour
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < minValue || value > maxValue)
        return std::nullopt;
    return value;
}

}  // namespace qvn
