#include "ftp/remotedir.h"

#include "base/elapsed.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/yield.h"
#include "window/ftplink.h"

namespace qvn {

namespace {

constexpr int kListingTimeoutMs = 10000;

}  // namespace

bool MakeRemoteFolders(FtpLink &w, const QString &remotePath)
{
    if (remotePath.isEmpty())
        return true;
    FtpControl &ftp = *w.Ftp1;
    // Only prefixes that end before a "/" are created: a/b/ makes a and a/b.
    for (qsizetype slash = remotePath.indexOf(u'/'); slash >= 0; slash = remotePath.indexOf(u'/', slash + 1)) {
        const QString prefix = remotePath.left(slash);
        w.intFtpError = 0;
        w.intMD = 0;
        if (ftp.MakeDirectory(prefix.toLower()) != 0)
            return false;
        const double start = SecondsSinceMidnight();
        while (w.intMD == 0) {
            yieldToEventLoop();
            if (w.intMD != 0)
                break;  // the MKD reply came (a refusal sets the error flag too)
            if (w.intFtpError) {
                // An error event that is no MKD reply (the connection failed).
                w.intFtpError = 0;
                return false;
            }
            if (ElapsedBetween(start, SecondsSinceMidnight()).seconds > kMkdWaitSeconds) {
                ftp.AbortCommand();
                return false;
            }
        }
        // A refused MKD is the normal answer for a folder that exists already; it
        // must not fail the store that follows.
        if (w.intMD == 2)
            w.intFtpError = 0;
    }
    return true;
}

QStringList ListRemoteNames(FtpLink &w, const QString &folder, const QString &namePattern, int timeoutMs)
{
    FtpControl &ftp = *w.Ftp1;
    ftp.Timeout = timeoutMs;
    ftp.Listing.clear();
    // A failed or timed-out listing leaves the listing empty.
    const int rc = ftp.NameList(folder + namePattern);
    QStringList names = ftp.Listing.entries;
    if (names.isEmpty() && (rc == FtpErr::None || rc == FtpErr::CommandFailed)) {
        // The pattern was refused or listed nothing: list the folder (without its
        // trailing "/", which not every server takes) and match the names here.
        QString listed = folder;
        while (listed.endsWith(u'/'))
            listed.chop(1);
        ftp.Listing.clear();
        ftp.NameList(listed);
        for (const QString &entry : std::as_const(ftp.Listing.entries)) {
            // Bare names or paths, as the server chooses; only the name counts, so no
            // entry can name a place outside the folder.
            const QString name = entry.mid(entry.lastIndexOf(u'/') + 1);
            if (!name.isEmpty() && wildcardMatch(namePattern, name))
                names << folder + name;
        }
    }
    ftp.Timeout = 0;
    w.intFtpError = 0;
    return names;
}

QString FindRemoteFile(FtpLink &w, const QString &folder, const QString &fileName)
{
    w.intFtpError = 0;
    const QStringList entries = ListRemoteNames(w, folder, QStringLiteral("*.") + fileName.right(3), kListingTimeoutMs);
    const QString wanted = (folder + fileName).toLower();
    for (const QString &entry : entries) {
        if (entry.toLower().contains(wanted))
            return entry;
    }
    return QString();
}

}  // namespace qvn
