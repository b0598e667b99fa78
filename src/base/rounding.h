#pragma once
#include <QString>
#include <cmath>
#include <optional>

namespace qvn {

// Rounds to the nearest integer, halves to the even one (2.5 -> 2, 3.5 -> 4), the
// rounding used for seconds since midnight, rates, sizes and percentages.
inline double roundHalfEven(double v) { return std::nearbyint(v); }  // default mode: to nearest, ties to even

// Clamped conversion for values shown or stored in 32-bit fields.
inline qint32 toInt32Clamped(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<qint32>(v);
}

inline qint32 roundToInt32(double v) { return toInt32Clamped(roundHalfEven(v)); }

// Reads a decimal number as a whole number the way the program's numeric settings are
// read: blanks around it allowed, an optional sign, an optional fraction that rounds to
// the nearest integer with halves to even. nullopt for anything else, or when the
// rounded value falls outside [minValue, maxValue].
std::optional<qint64> parseRoundedInteger(const QString &text, qint64 minValue, qint64 maxValue);

}  // namespace qvn
