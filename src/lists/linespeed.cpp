/*
 * Measures the line speed by timing the retrieve of a test file, and reads the minimum speed
 * setting. CheckLineSpeed picks the maintenance test file when DlMainteStop is set. Otherwise it
 * first looks for the stop file under the site's line-test root, except in a publishing run mode,
 * and returns -2 when that file is found. The speed is the bytes fetched divided by the elapsed
 * seconds. ReadMinimumSpeed parses the stored text into a qint32 or gives nullopt.
 */
#include "lists/linespeed.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "base/runmode.h"
#include "common/installation.h"
#include "ftp/remotedir.h"
#include "ftp/transfer.h"
#include "platform/os/clock.h"
#include "base/runerror.h"
#include "platform/os/settingsstore.h"
#include "lists/fetchbounds.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <cmath>
#include <limits>

namespace qvn {

qint32 CheckLineSpeed(const Installation &inst, D000F &window, const QString &host, const QString &user,
                      const QString &password, const QString &localName)
{
    const QString root = Site(inst.config, inst.SiteIndex).lineTestRoot;  // empty for an index outside the table
    QString testFile;
    if (inst.DlMainteStop != 0) {
        testFile = QString::fromLatin1(kLineTestFileMainte);
    } else {
        if (!IsPublishingRunMode(window.intRunmode) && !FindRemoteFile(window, root, QString::fromLatin1(kAllStopFile)).isEmpty())
            return -2;
        testFile = QString::fromLatin1(kLineTestFile);
    }

    const double start = roundHalfEven(SecondsSinceMidnight());
    qint64 size = 0;
    qint32 timeout = 5;
    const QString local = LocalDownloadFolder(inst) + (localName.isEmpty() ? testFile : localName);
    const qint16 r = RetrieveFile(window, host, user, password, root + testFile, local,
                                  size, timeout, FetchBounds(kTextFileFetchMax));
    if (r == 0) {
        // Measured across midnight too.
        const double elapsed = std::round(ElapsedBetween(start, SecondsSinceMidnight()).seconds * 10000.0) / 10000.0;
        if (elapsed > 0) {
            const qint32 speed = roundToInt32(double(size) / elapsed);
            if (speed > 0)
                return speed;
        }
        return 0;
    }
    // Retrieve errors below -1 are returned as they are, so callers can tell them from a speed of
    // 0.
    if (r < -1)
        return r;
    return 0;  // cancelled, or the control refused the call
}

std::optional<qint32> ReadMinimumSpeed(const Installation &inst, const QString &whenMissing, QString *textOut)
{
    const QString text = GetSetting(inst.SettingsApp(), QStringLiteral("mainte"),
                                    QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度"), whenMissing);
    if (textOut)
        *textOut = text;
    const auto v = parseRoundedInteger(text, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    if (!v)
        return std::nullopt;
    return static_cast<qint32>(*v);
}

}  // namespace qvn
