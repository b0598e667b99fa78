/*
 * Merges the lists that a freshly fetched list refers to into it. MergeReferencedLists makes two
 * passes over the new list's database. The first walks the reference rows (M013 'list.txt'): for
 * each, it logs in to the row's site and downloads that site's list into a numbered copy, and
 * afterwards it deletes all reference rows. The second runs only if the result is still Done and
 * appends each copy's T000 rows with fresh L000 numbers. The copy names from copyPath and the
 * counter n tie both passes and the final cleanup together.
 */
#include "update/mergelists.h"

#include "base/text.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "common/unscramble.h"
#include "ftp/ftpsession.h"
#include "ftp/remotedir.h"
#include "ftp/transfer.h"
#include "platform/config/config.h"
#include "lists/fetchbounds.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "lists/trusteddelivery.h"
#include "platform/crypto/sha256.h"
#include "lists/sites.h"
#include "lists/updatetexts.h"
#include "window/d000f.h"

#include <QFile>

namespace qvn {
namespace {

// No separator is added, so folder must end with one; folder "dl/" and k 2 give "dl/2.mdb".
QString copyPath(const QString &folder, int k)
{
    return folder + QString::number(k) + QStringLiteral(".mdb");
}

}  // namespace

void MergeReferencedLists(const Installation &inst, D000F &window, const QString &folder, const QString &listName,
                          CheckResult &resultCode, const Manifest *manifest)
{
    const QString listPath = folder + listName;
    const QString remoteName = ListDatabaseName(inst.ProgramNo);
    const quint8 keyA = inst.config.keyA;
    const quint8 keyB = inst.KeyB();
    // Counts the copies kept so far and numbers the next one; the merge and cleanup loops both run
    // over 1..n.
    int n = 0;
    {
        auto db = OpenReceivedList(inst.DbWorkspace, listPath, &window.intCancel);
        auto refs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE M013='list.txt';"));
        // With no reference rows the function returns before resultCode or the list is touched.
        if (refs->eof())
            return;

        resultCode = CheckResult::Done;
        refs->moveFirst();
        // The walk stops at the first reference that leaves resultCode other than Done, so later
        // references are never fetched.
        while (resultCode == CheckResult::Done && !refs->eof()) {
            SiteLogin site = ParseConnectionText(Unscramble(keyA, keyB, refs->field(QStringLiteral("M010")).toString()));
            UseConfiguredLogin(inst.config, site.host, site.user, site.password);
            QString remoteFolder = refs->field(QStringLiteral("M011")).toString();
            // Dropping a leading slash makes the path relative to the login folder, so "/a/"
            // becomes "a/".
            if (remoteFolder.startsWith(u'/'))
                remoteFolder.remove(0, 1);
            const QString who = LoggedLogin(inst.config, site.host, site.user, site.password);

            if (FtpLogin(window, site.host, site.user, site.password) != 0) {
                window.AddLog(updatetext::LoginFailed(QStringLiteral("他"), who) + kCrLf);
                resultCode = CheckResult::DownloadFailed;
                // Download and logout are skipped after a failed login, and the loop ends because
                // resultCode is no longer Done.
                refs->moveNext();
                continue;
            }
            if (!FindRemoteFile(window, remoteFolder, QString::fromLatin1(kListStopFile)).isEmpty()) {
                resultCode = CheckResult::StopFlag;
            } else {
                ++n;
                qint64 size = 0;
                qint32 timeout = 0;
                Sha256 digest;
                TransferBounds bounds = FetchBounds(kListFetchMax);
                bounds.digest = &digest;
                const qint16 r = RetrieveFile(window, site.host, site.user, site.password, remoteFolder + remoteName,
                                              copyPath(folder, n), size, timeout, bounds);
                const QString what = who + QStringLiteral("/") + remoteFolder + remoteName;
                if (r == 0) {
                    window.AddLog(updatetext::DownloadLine(0, what));
                    // Held to the manifest as the main list is (the file goes when it fails).
                    if (manifest && !KeepIfListed(window, *manifest, remoteFolder + remoteName, copyPath(folder, n), digest))
                        resultCode = CheckResult::DownloadFailed;
                } else {
                    window.AddLog(updatetext::DownloadLine(r, what));
                    // The number is given back (-550) or the list is abandoned: either way
                    // no partial copy may stay behind under that number.
                    QFile::remove(copyPath(folder, n));
                    // A list missing on its site gives its number back and the walk goes on. If
                    // the second reference is missing, n drops from 2 to 1 and the next reference
                    // reuses 2.mdb.
                    if (r == -550)
                        --n;
                    else
                        resultCode = CheckResult::DownloadFailed;
                }
            }
            if (FtpLogout(window, site.host, site.user, site.password) != 0) {
                window.AddLog(updatetext::LogoutFailed(QStringLiteral("他"), who) + kCrLf);
                resultCode = CheckResult::DownloadFailed;
            }
            refs->moveNext();
        }

        // The reference rows leave the new list whatever happened above.
        Transaction tx(*db);
        // Every reference row is deleted in one transaction, including rows the walk never
        // reached.
        for (refs->moveFirst(); !refs->eof(); refs->moveNext())
            refs->deleteRow();
        tx.commit();
        refs->close();
        db->close();
    }

    if (resultCode == CheckResult::Done) {
        auto db = OpenReceivedList(inst.DbWorkspace, listPath, &window.intCancel);
        Transaction tx(*db);
        auto rows = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
        qint32 i = 0;
        // Appended rows continue after the largest L000: if the last is 40 and a copy holds 3
        // rows, they get 41, 42 and 43.
        if (!rows->eof()) {  // moving to the last row of an empty list is an engine error
            rows->moveLast();
            i = rows->field(QStringLiteral("L000")).toInt();
        }
        for (int k = 1; k <= n; ++k) {
            // A copy that has vanished is only logged; it does not fail the merge.
            if (!FileExists(copyPath(folder, k))) {
                window.AddLog(updatetext::MissingFileLine(copyPath(folder, k)));
                continue;
            }
            auto ref = OpenReceivedList(inst.DbWorkspace, copyPath(folder, k), &window.intCancel);
            auto src = ref->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
            for (; !src->eof(); src->moveNext()) {
                ++i;
                rows->addNew();
                rows->setField(QStringLiteral("L000"), i);  // numbered afresh; the rest is copied
                for (const QString &c : ListFileDataColumns())
                    rows->setField(c, src->field(c));
                rows->update();
            }
            src->close();
            ref->close();
        }
        rows->close();
        tx.commit();
        db->close();
    }

    // Runs whatever the result, so no copy numbered 1..n outlives the call.
    for (int k = 1; k <= n; ++k)
        QFile::remove(copyPath(folder, k));
}

}  // namespace qvn
