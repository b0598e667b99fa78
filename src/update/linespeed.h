#pragma once
#include "update/sites.h"

#include <QString>

namespace qvn {

class D000F;

// Asks the logged-in site whether downloads are stopped and measures the line by timing
// the download of the test file ("itest.txt", or "idown.txt" when DlMainteStop is not
// 0) with a 5-second limit. Result: bytes per second above 0; 0 when nothing could be
// measured (cancelled, same rounded second, midnight); -2 when the all-stop flag is on
// the site (never looked for by the publishing runs, nor when DlMainteStop is not 0);
// otherwise the negated reply code of the failed download (-550: no test file).
qint32 CheckLineSpeed(D000F &window, const QString &host, const QString &user, const QString &password);

}  // namespace qvn
