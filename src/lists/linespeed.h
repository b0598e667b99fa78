#pragma once
#include "lists/sites.h"

#include <QString>
#include <optional>

namespace qvn {

class D000F;
struct Installation;

// Asks the logged-in site whether downloads are stopped and measures the line by timing
// the download of the test file ("itest.txt", or "idown.txt" when DlMainteStop is not
// 0) with a 5-second limit. Result: bytes per second above 0; 0 when nothing could be
// measured (cancelled, same rounded second, midnight); -2 when the all-stop flag is on
// the site (never looked for by the publishing runs, nor when DlMainteStop is not 0);
// otherwise the negated reply code of the failed download (-550: no test file). The test
// file is saved in the download folder under its own name, or under localName when given.
qint32 CheckLineSpeed(const Installation &inst, D000F &window, const QString &host, const QString &user,
                      const QString &password, const QString &localName = QString());

// A measured line speed as the runs compare it with their minimum: a line that passed
// the check but could not be measured (0) counts as fast.
inline constexpr qint32 kUnmeasuredSpeed = 10000000;
inline qint32 SpeedForComparison(qint32 measured) { return measured == 0 ? kUnmeasuredSpeed : measured; }

// The minimum line speed of the per-user setting "mainte"/"ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度" in
// bytes per second, read as the program reads its numeric settings (blanks, a sign, a
// fraction rounded half to even); nullopt when the value is not such a number.
// whenMissing is the text a missing setting reads as: the update check, the list-copy
// upload and the publishing runs read it as empty (no minimum), the installation as
// "50000". text, when given, receives the setting's text as read.
std::optional<qint32> ReadMinimumSpeed(const Installation &inst, const QString &whenMissing = QString(),
                                       QString *text = nullptr);

}  // namespace qvn
