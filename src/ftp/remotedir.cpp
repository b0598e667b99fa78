#include "ftp/remotedir.h"

#include "base/elapsed.h"
#include "platform/clock.h"
#include "platform/yield.h"
#include "window/ftplink.h"

namespace qvn {

namespace {

constexpr int kListingTimeoutMs = 10000;

}  // namespace

bool MakeRemoteFolders(FtpLink &w, const QString &remotePath)
{
    if (remotePath.isEmpty())
        return false;
    FtpControl &ftp = *w.Ftp1;
    // Only prefixes that end before a "/" are created: a/b/ makes a and a/b.
    for (qsizetype slash = remotePath.indexOf(u'/'); slash >= 0; slash = remotePath.indexOf(u'/', slash + 1)) {
        const QString prefix = remotePath.left(slash);
        w.intFtpError = 0;
        w.intMD = 0;
        if (ftp.MakeDirectory(prefix.toLower()) != 0)
            return true;
        const double start = SecondsSinceMidnight();
        while (w.intMD == 0) {
            yieldToEventLoop();
            if (w.intMD != 0)
                break;  // the MKD reply came (a refusal sets the error flag too)
            if (w.intFtpError) {
                // An error event that is no MKD reply (the connection failed).
                w.intFtpError = 0;
                return true;
            }
            if (ElapsedBetween(start, SecondsSinceMidnight()).seconds > kMkdWaitSeconds) {
                ftp.AbortCommand();
                return true;
            }
        }
        // A refused MKD is the normal answer for a folder that exists already; it
        // must not fail the store that follows.
        if (w.intMD == 2)
            w.intFtpError = 0;
    }
    return false;
}

QString FindRemoteFile(FtpLink &w, const QString &folder, const QString &fileName)
{
    FtpControl &ftp = *w.Ftp1;
    w.intFtpError = 0;
    ftp.Timeout = kListingTimeoutMs;
    ftp.Listing.Text.clear();
    // A failed or timed-out listing leaves the listing empty: the file counts as absent.
    ftp.NameList(folder + QStringLiteral("*.") + fileName.right(3));
    ftp.Timeout = 0;

    const QString wanted = (folder + fileName).toLower();
    QString result;
    for (int i = 1; i <= ftp.Listing.Count(); ++i) {
        const QString entry = ftp.Listing.Item(i);
        if (entry.toLower().contains(wanted)) {
            result = entry;
            break;
        }
    }
    w.intFtpError = 0;
    return result;
}

}  // namespace qvn
