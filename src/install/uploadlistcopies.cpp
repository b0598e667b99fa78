/*
 * Uploads the two local copies of the list database to the first site, after a line check. The
 * function logs in once and measures the speed with CheckLineSpeed, then logs out. It ends the
 * program through endProgram when the speed signals no connection (-1), signals the stop flag
 * (-2), or falls below the stored minimum. It then logs in again, stores each copy that exists,
 * compares the local and stored sizes, and logs out. Problems are gathered into one text for the
 * log box, and the download log is written on every path that returns normally.
 */
#include "install/uploadlistcopies.h"

#include "base/rounding.h"
#include "base/text.h"
#include "base/version.h"
#include "common/downloadlog.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "ftp/ftpsession.h"
#include "ftp/transfer.h"
#include "install/installtexts.h"
#include "platform/os/dialogs.h"
#include "platform/os/files.h"
#include "platform/os/settingsstore.h"
#include "lists/linespeed.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <limits>

namespace qvn {

namespace {


// The boxes of this step have only an OK button and the program's own title.
void okBox(const QString &text)
{
    dialogs().MsgBox(text, QString::fromLatin1(kProductName), Dialogs::Icon::None, Dialogs::Buttons::Ok,
                     Dialogs::Answer::Ok);
}

[[noreturn]] void endProgram(const QString &text)
{
    okBox(text);
    throw EndProgram(text);
}

}  // namespace

void UploadListCopies(Installation &inst, D000F &w)
{
    inst.SiteIndex = 1;
    SiteEntry site = Site(inst.config, inst.SiteIndex);

    // The line check of the publishing run, on rental host 1.
    qint32 speed;
    // Only a login result of 1 skips the check; speed -1 then ends the program as no internet
    // below.
    if (FtpLogin(w, site.host, site.user, site.password) == 1) {
        speed = -1;
    } else {
        speed = CheckLineSpeed(inst, w, site.host, site.user, site.password);
        if (FtpLogout(w, site.host, site.user, site.password) == 1)
            okBox(installtext::kLogoutFailed);
        speed = SpeedForComparison(speed);
    }
    if (speed == -1)
        endProgram(installtext::kNoInternet);
    if (speed == -2)
        endProgram(installtext::kAllStopFlag);
    // A missing or unreadable minimum counts as 0, so a measured speed of 0 still passes.
    const qint32 minimum = ReadMinimumSpeed(inst).value_or(0);
    if (speed < minimum)
        endProgram(installtext::LineTooSlow(speed, minimum));

    const QString listName = ListDatabaseName(inst.ProgramNo);
    const QString base = nativePath(BaseFolder(inst.AppPath + QStringLiteral("/")).value_or(QString()));
    const struct { QString local; QString remote; } copies[] = {
        {base + QStringLiteral("Dload/") + listName, QStringLiteral("www/") + QStringLiteral("dload_") + listName},
        {base + listName, QStringLiteral("www/") + QStringLiteral("qv_") + listName},
    };

    bool failed = false;
    QString collected;
    site = Site(inst.config, inst.SiteIndex);
    if (FtpLogin(w, site.host, site.user, site.password) != 0) {
        failed = true;
        collected += kCrLf + installtext::kUploadLoginFailed + site.host;
    } else {
        for (const auto &copy : copies) {
            if (!FileExists(copy.local))
                continue;
            qint32 stored = 0;
            // A failed store marks the run failed without stopping the loop. stored stays 0 unless
            // StoreFile set it, so the size check below also reports that copy.
            if (StoreFile(w, site.host, site.user, site.password, copy.local, copy.remote, stored) != 0)
                failed = true;
            const qint64 local = GetFileSize(copy.local);
            // Every copy whose stored size differs is reported, not only the last one.
            if (local != stored)
                collected += kCrLf + installtext::UploadSizeMismatch(local, stored);
        }
        if (FtpLogout(w, site.host, site.user, site.password) != 0) {
            failed = true;
            collected += kCrLf + installtext::kUploadLogoutFailed + site.host;
        }
    }
    if (!collected.isEmpty())
        w.AddLog(collected + kCrLf);

    if (failed) {
        // The interrupted line also tells whether the stop button was pressed, and
        // TransferInterrupted records the failure for the caller.
        w.AddLog(installtext::UploadInterrupted(QStringLiteral("/www/") + listName, w.intCancel != 0));
        inst.TransferInterrupted = true;
    } else {
        w.AddLog(installtext::kUploadEnd);
    }
    WriteDownloadLog(w.txtLog(), inst.AppPath + QStringLiteral("/"));
}

}  // namespace qvn
