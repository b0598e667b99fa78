/*
 * Checks the site's stop state and then times one download of the test file from the current
 * site's line-test root. The download is bounded by RetrieveFile's 5-second timeout. The measured
 * rate, or a code, is returned as the header describes.
 */
#include "update/linespeed.h"

#include "base/rounding.h"
#include "ftp/remotedir.h"
#include "ftp/transfer.h"
#include "platform/clock.h"
#include "platform/runerror.h"
#include "startup/globals.h"
#include "update/sites.h"
#include "window/d000f.h"

#include <cmath>

namespace qvn {

qint32 CheckLineSpeed(D000F &window, const QString &host, const QString &user, const QString &password)
{
    const QString root = Site(SiteIndex).lineTestRoot;  // empty for an index outside the table
    QString testFile;
    if (DlMainteStop != 0) {
        testFile = QString::fromLatin1(kLineTestFileMainte);
    } else {
        // Only the last digit of the run mode counts, so modes 14 and 4 both count as publishing
        // runs.
        const int m = window.intRunmode % 10;
        const bool publishing = m == 4 || m == 5 || m == 6 || m == 8 || m == 9;
        // A non-empty name from FindRemoteFile means the all-stop file is present.
        if (!publishing && !FindRemoteFile(window, root, QString::fromLatin1(kAllStopFile)).isEmpty())
            return -2;
        testFile = QString::fromLatin1(kLineTestFile);
    }

    // The start is rounded to a whole second, but the end is not, so elapsed can be off by up to
    // half a second. E.g. a start at 100.6 becomes 101, and an end at 100.8 gives -0.2, which
    // returns 0.
    const double start = roundHalfEven(SecondsSinceMidnight());
    qint32 size = 0;
    qint32 timeout = 5;
    const qint16 r = RetrieveFile(window, host, user, password, root + testFile, LocalDownloadFolder() + testFile,
                                  size, timeout);
    if (r == 0) {
        // Elapsed is kept to four decimals; e.g. 50000 bytes in 2.5 s gives a speed of 20000.
        const double elapsed = std::round((SecondsSinceMidnight() - start) * 10000.0) / 10000.0;
        if (elapsed > 0) {
            const qint32 speed = roundToInt32(size / elapsed);
            if (speed > 0)
                return speed;
        }
        return 0;
    }
    // Codes below -1 are passed on; -1 and any positive result give 0.
    if (r < -1)
        return r;
    return 0;  // cancelled, or the control refused the call
}

}  // namespace qvn
