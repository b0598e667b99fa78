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
#include "lists/signedfetch.h"
#include "lists/sites.h"
#include "lists/updatetexts.h"
#include "window/d000f.h"

#include <QFile>

namespace qvn {
namespace {


// The columns a merge copies from a referenced row (L000 is numbered afresh).
const char *const kCopiedColumns[] = {"M010", "M011", "M012", "M013", "M014", "D000", "D001", "D002",
                                      "L001", "L002", "I000", "I001", "M900"};

QString copyPath(const QString &folder, int k)
{
    return folder + QString::number(k) + QStringLiteral(".mdb");
}

}  // namespace

void MergeReferencedLists(const Installation &inst, D000F &window, const QString &folder, const QString &listName, qint16 &resultCode)
{
    const QString listPath = folder + listName;
    const QString remoteName = ListDatabaseName(inst.ProgramNo);
    const quint8 keyA = inst.config.keyA;
    const quint8 keyB = inst.KeyB();
    int n = 0;
    {
        auto db = OpenReceivedList(inst.DbWorkspace, listPath, &window.intCancel);
        auto refs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE M013='list.txt';"));
        if (refs->eof())
            return;

        resultCode = 1;
        refs->moveFirst();
        while (resultCode == 1 && !refs->eof()) {
            SiteLogin site = ParseConnectionText(Unscramble(keyA, keyB, refs->field(QStringLiteral("M010")).toString()));
            UseConfiguredLogin(inst.config, site.host, site.user, site.password);
            QString remoteFolder = refs->field(QStringLiteral("M011")).toString();
            if (remoteFolder.startsWith(u'/'))
                remoteFolder.remove(0, 1);
            const QString who = LoggedLogin(inst.config, site.host, site.user, site.password);

            if (FtpLogin(window, site.host, site.user, site.password) != 0) {
                window.AddLog(updatetext::LoginFailed(QStringLiteral("他"), who) + kCrLf);
                resultCode = 3;
                refs->moveNext();
                continue;
            }
            if (!FindRemoteFile(window, remoteFolder, QString::fromLatin1(kListStopFile)).isEmpty()) {
                resultCode = 6;
            } else {
                ++n;
                qint64 size = 0;
                qint32 timeout = 0;
                const qint16 r = RetrieveFile(window, site.host, site.user, site.password, remoteFolder + remoteName,
                                              copyPath(folder, n), size, timeout, FetchBounds(kListFetchMax));
                const QString what = who + QStringLiteral("/") + remoteFolder + remoteName;
                if (r == 0) {
                    window.AddLog(updatetext::DownloadLine(0, what));
                    // With a key, a referenced list is held to its own signature, as the main list is.
                    if (!FtpFetchedFileVerified(inst.config.updaterKey, window, remoteFolder + remoteName,
                                                copyPath(folder, n))) {
                        QFile::remove(copyPath(folder, n));
                        resultCode = 3;
                    }
                } else {
                    window.AddLog(updatetext::DownloadLine(r, what));
                    // The number is given back (-550) or the list is abandoned: either way
                    // no partial copy may stay behind under that number.
                    QFile::remove(copyPath(folder, n));
                    if (r == -550)
                        --n;
                    else
                        resultCode = 3;
                }
            }
            if (FtpLogout(window, site.host, site.user, site.password) != 0) {
                window.AddLog(updatetext::LogoutFailed(QStringLiteral("他"), who) + kCrLf);
                resultCode = 3;
            }
            refs->moveNext();
        }

        // The reference rows leave the new list whatever happened above.
        Transaction tx(*db);
        for (refs->moveFirst(); !refs->eof(); refs->moveNext())
            refs->deleteRow();
        tx.commit();
        refs->close();
        db->close();
    }

    if (resultCode == 1) {
        auto db = OpenReceivedList(inst.DbWorkspace, listPath, &window.intCancel);
        Transaction tx(*db);
        auto rows = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
        qint32 i = 0;
        if (!rows->eof()) {  // moving to the last row of an empty list is an engine error
            rows->moveLast();
            i = rows->field(QStringLiteral("L000")).toInt();
        }
        for (int k = 1; k <= n; ++k) {
            if (!FileExists(copyPath(folder, k))) {
                window.AddLog(updatetext::MissingFileLine(copyPath(folder, k)));
                continue;
            }
            auto ref = OpenReceivedList(inst.DbWorkspace, copyPath(folder, k), &window.intCancel);
            auto src = ref->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
            for (; !src->eof(); src->moveNext()) {
                ++i;
                rows->addNew();
                rows->setField(QStringLiteral("L000"), i);
                for (const char *column : kCopiedColumns) {
                    const QString c = QString::fromLatin1(column);
                    rows->setField(c, src->field(c));
                }
                rows->update();
            }
            src->close();
            ref->close();
        }
        rows->close();
        tx.commit();
        db->close();
    }

    for (int k = 1; k <= n; ++k)
        QFile::remove(copyPath(folder, k));
}

}  // namespace qvn
