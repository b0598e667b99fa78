#include "install/installrun.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "base/text.h"
#include "common/batchedwrites.h"
#include "common/downloadlog.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "common/unscramble.h"
#include "ftp/ftpsession.h"
#include "ftp/transfer.h"
#include "install/completion.h"
#include "install/installtexts.h"
#include "install/parallelfetch.h"
#include "install/rowfetch.h"
#include "install/uploadlistcopies.h"
#include "platform/os/clock.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "platform/os/dialogs.h"
#include "platform/os/files.h"
#include "base/runerror.h"
#include "platform/os/settingsstore.h"
#include "platform/os/yield.h"
#include "lists/events.h"
#include "lists/linespeed.h"
#include "lists/listdb.h"
#include "lists/maintefile.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace qvn {

namespace {

const QString kConsentKey = QStringLiteral("DLメンテナンスのUpLoad");
constexpr int kMaxAttempts = 5;  // of a LAN copy

// ---- the consent questions ----

void askConsent(const Installation &inst)
{
    QString value = GetSetting(inst.SettingsApp(), QStringLiteral("INI"), kConsentKey, QStringLiteral("00"));
    if (value.mid(1, 1) != u"0")
        return;
    const auto send = dialogs().MsgBox(installtext::ConsentQuestion(), installtext::kTitle, Dialogs::Icon::Question, Dialogs::Buttons::YesNo,
                                       Dialogs::Answer::Yes);
    const QString first = send == Dialogs::Answer::Yes ? QStringLiteral("1") : QStringLiteral("0");
    const auto again = dialogs().MsgBox(installtext::kAskAgain, installtext::kTitle,
                                        Dialogs::Icon::Question, Dialogs::Buttons::YesNo, Dialogs::Answer::No);
    const QString second = again == Dialogs::Answer::Yes ? QStringLiteral("0") : QStringLiteral("1");
    SaveSetting(inst.SettingsApp(), QStringLiteral("INI"), kConsentKey, first + second);
}

// The installation's minimum speed: 50000 when the setting is missing; a value that is
// not a number ends the run before anything is downloaded.
qint32 minimumSpeedSetting(const Installation &inst)
{
    QString text;
    if (const auto v = ReadMinimumSpeed(inst, QStringLiteral("50000"), &text))
        return *v;
    throw RunError(installtext::SpeedNotNumeric(text));
}

// ---- one file's local copy ----

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

using install::FetchJob;
using install::FetchOutcome;
using install::FtpConnection;
using install::PreviousCopy;
using install::RowWrite;

qint32 intField(const Recordset &rs, const char *name)
{
    return rs.field(QString::fromLatin1(name)).toInt();
}

// Sizes are read as 64-bit numbers: files of 2 GiB and more compare as they are stored.
qint64 sizeField(const Recordset &rs, const char *name)
{
    return rs.field(QString::fromLatin1(name)).toLongLong();
}

QString textField(const Recordset &rs, const char *name)
{
    return rs.field(QString::fromLatin1(name)).toString();
}

// Everything the pass leaves behind for the outcome.
struct PassState
{
    BatchedWrites *writes = nullptr;  // while the list is open
    bool failed = false;
    bool lan = false;
    FtpConnection current;
    int eligible = 0;
    int completed = 0;  // eligible rows that are complete now
    int index = 0;
    double remaining = 0;
    qint32 speed = 0;
    QString localFolder;
    QString fileName;
    QString listName;  // the list being walked: no row may write over it
    const QvnConfig *config = nullptr;  // qvn.conf: the sites' configured logins
};

bool isEligible(const Recordset &rs)
{
    const qint32 state = intField(rs, "I000");
    const qint32 progress = intField(rs, "I001");
    return (state == 1 || state == 3) && (progress == 0 || progress == 1);
}

// L002 is a 32-bit column: a file of 2 GiB or more is recorded as the most it holds;
// sizes are compared as the 64-bit numbers they are before they are written.
qint64 columnSize(qint64 size)
{
    return std::min<qint64>(size, std::numeric_limits<qint32>::max());
}

void writePending(BatchedWrites &writes, Recordset &rs, qint64 localSize, qint32 progress)
{
    writes.beforeWrite();
    rs.edit();
    rs.setField(QStringLiteral("L002"), columnSize(localSize));
    rs.setField(QStringLiteral("I001"), progress);
    rs.update();
}

void writeComplete(BatchedWrites &writes, Recordset &rs, qint64 size, bool withDate)
{
    writes.beforeWrite();
    rs.edit();
    rs.setField(QStringLiteral("L002"), columnSize(size));
    if (withDate)
        rs.setField(QStringLiteral("D001"), Now());
    rs.setField(QStringLiteral("I000"), 0);
    rs.setField(QStringLiteral("I001"), 2);
    rs.update();
}

void applyWrite(BatchedWrites &writes, Recordset &rs, const RowWrite &write)
{
    if (write.kind == RowWrite::Kind::Complete)
        writeComplete(writes, rs, write.size, true);
    else
        writePending(writes, rs, write.size, write.progress);
}

enum class RowEnd { Next, LeavePass };

// Up to five retrieves of one file, each checked against the list's size; the row is
// written as each attempt decides.
RowEnd fetchOverFtp(D000F &w, Recordset &rs, PassState &st, const FtpConnection &site, const QString &remote,
                    const QString &local)
{
    const install::FetchResult r = install::FetchFile(w, site, remote, local, sizeField(rs, "L001"), st.failed,
                                                      [&](const RowWrite &write) { applyWrite(*st.writes, rs, write); });
    st.failed = r.failed;
    if (r.complete) {
        ++st.completed;
        if (r.seconds > 0 && r.size > 0)
            st.speed = roundToInt32(double(r.size) / r.seconds);
        return RowEnd::Next;
    }
    return st.failed ? RowEnd::LeavePass : RowEnd::Next;
}

// Up to five copies of one file from a LAN folder, each checked against the list's size.
RowEnd copyFromLan(D000F &w, Recordset &rs, PassState &st, const QString &source, const QString &local)
{
    const qint64 expected = sizeField(rs, "L001");
    bool complete = false;
    int attempts = 0;
    PreviousCopy previous(local);
    if (!previous.setAside()) {
        w.AddLog(installtext::CannotReplaceLine(local));
        st.failed = true;
        return RowEnd::LeavePass;
    }
    while (!w.intCancel) {
        if (attempts == kMaxAttempts) {
            st.failed = true;
            break;
        }
        qint64 size = 0;
        // The same bound as a transfer: a source longer than the list says is not copied.
        if (CopyLocalFile(w, source, local, size, std::max<qint64>(expected, 0)) != 0) {
            st.failed = true;
            break;
        }
        if (isFile(local) && expected == size) {
            writeComplete(*st.writes, rs, size, false);
            complete = true;
            break;
        }
        if (isFile(local))
            w.AddLog(installtext::SizeDifferenceLine(expected, QFileInfo(local).size()));
        ++attempts;
    }
    if (complete) {
        previous.keep();
        ++st.completed;
        return RowEnd::Next;
    }
    previous.restore();
    return st.failed ? RowEnd::LeavePass : RowEnd::Next;
}

// An eligible row made ready for its transfer: its site, its source and its local copy.
struct PreparedRow
{
    enum class Kind { Done, LeavePass, Lan, Ftp };
    Kind kind = Kind::Done;
    FtpConnection site;
    QString source;  // the remote path, or a LAN row's source file
    QString local;
};

// Where the row's site and folders are and what the row may write: its site (with the
// redirections applied), the caption, the confinement checks and its local folder. A
// row marked "\" is written complete here; a refused row has ended the pass.
PreparedRow prepareRow(D000F &w, Recordset &rs, PassState &st, const QList<Redirection> &redirections, quint8 keyA,
                       quint8 keyB, const QString &downloadFolder)
{
    using Kind = PreparedRow::Kind;
    PreparedRow leave;
    leave.kind = Kind::LeavePass;
    const SiteLogin login = ParseConnectionText(Unscramble(keyA, keyB, textField(rs, "M010")));
    CurrentSite site{login.host, login.user, login.password, textField(rs, "M011")};
    ApplyRedirection(*st.config, redirections, keyA, keyB, site);

    st.lan = site.host + site.user + site.password == u"LAN";

    QString remoteFolder = site.dload + textField(rs, "M012");
    // Site paths are relative to the login folder; a LAN row's folder is a path of the
    // file system and keeps its leading separator.
    if (!st.lan && remoteFolder.startsWith(u'/'))
        remoteFolder.remove(0, 1);
    const QString subFolder = textField(rs, "M014");
    const QString localFolder = downloadFolder + nativePath(subFolder);

    if (subFolder.startsWith(u'\\')) {
        writeComplete(*st.writes, rs, sizeField(rs, "L001"), true);
        ++st.completed;
        return {};
    }

    const QString fileName = textField(rs, "M013");
    st.localFolder = localFolder;
    st.fileName = fileName;
    ++st.index;
    w.lblFileName.setCaption(FileNameCaption(fileName, st.index, st.eligible, st.remaining, st.speed));

    if (!IsSafeLocalTarget(subFolder, fileName)) {
        w.AddLog(installtext::OutsideDownloadFolderLine(localFolder + fileName));
        st.failed = true;
        return leave;
    }
    if (IsProgramFileTarget(subFolder, fileName, st.listName)) {
        w.AddLog(installtext::ProgramFileLine(localFolder + fileName));
        st.failed = true;
        return leave;
    }
    // A LAN row copies only from below its own LAN root, never any file of the machine.
    if (st.lan && !IsSafeLanSource(site.dload, textField(rs, "M012"), fileName)) {
        w.AddLog(installtext::OutsideLanFolderLine(LanSourcePath(remoteFolder, fileName)));
        st.failed = true;
        return leave;
    }

    if (CreateFolderPath(localFolder)) {
        if (!st.lan)
            w.Ftp1->Abort();
        w.AddLog(installtext::CannotMakeFolderLine(localFolder));
        // Nothing of this row can be installed: the run must not report success.
        st.failed = true;
        return leave;
    }

    const QString local = localFolder + fileName;
    if (st.lan)
        return {Kind::Lan, FtpConnection(), LanSourcePath(remoteFolder, fileName), local};
    return {Kind::Ftp, FtpConnection{site.host, site.user, site.password}, remoteFolder + fileName, local};
}

// One eligible row, from its site to its outcome.
RowEnd installRow(D000F &w, Recordset &rs, PassState &st, const QList<Redirection> &redirections, quint8 keyA,
                  quint8 keyB, const QString &downloadFolder)
{
    const PreparedRow row = prepareRow(w, rs, st, redirections, keyA, keyB, downloadFolder);
    switch (row.kind) {
    case PreparedRow::Kind::Done:
        return RowEnd::Next;
    case PreparedRow::Kind::LeavePass:
        return RowEnd::LeavePass;
    case PreparedRow::Kind::Lan:
        return copyFromLan(w, rs, st, row.source, row.local);
    case PreparedRow::Kind::Ftp:
        break;
    }
    st.failed = install::SwitchSite(w, st.current, row.site, st.failed);
    return fetchOverFtp(w, rs, st, row.site, row.source, row.local);
}

// The pass over several logins at once ([transfer] connections above 1). Rows are taken
// in the list's order as a session is free; each FTP row is fetched by a session, its
// log lines are added whole and its row is written when it ends. A row whose local copy
// is the one a row in flight writes (or sets aside) waits for it. A LAN row is copied
// here, once every row in flight has ended. A failed or refused row, or the stop
// button, ends the taking of rows; the rows in flight end first (stopped with the
// button, finished otherwise) and are written as they end.
void parallelPass(D000F &w, Recordset &rs, PassState &st, BatchedWrites &writes, const QList<Redirection> &redirections,
                  quint8 keyA, quint8 keyB, const QString &downloadFolder, int connections, quint16 port,
                  const TlsSettings &tls, bool &interrupted)
{
    install::ParallelFetch pool(connections, port, w.lngSpeed, tls);
    struct InFlight
    {
        qint64 rowSize = 0;
        QString local;
        QString localFolder;
        QString fileName;
    };
    std::map<int, InFlight> inFlight;  // by the row's position in the list
    int position = 0;                  // rs's current row
    const double passStart = SecondsSinceMidnight();
    const double totalBytes = st.remaining;
    qint64 doneBytes = 0;
    bool cancelPassedOn = false;

    // rs moves only forward: another row is reached from the first one.
    auto moveTo = [&](int target) {
        rs.moveFirst();
        for (int i = 0; i < target && !rs.eof(); ++i)
            rs.moveNext();
    };
    auto apply = [&](const FetchOutcome &o) {
        const InFlight row = inFlight.at(o.row);
        inFlight.erase(o.row);
        w.AddLog(o.log);
        if (o.write) {
            moveTo(o.row);
            applyWrite(writes, rs, *o.write);
            moveTo(position);
        }
        if (o.result.complete) {
            ++st.completed;
            doneBytes += o.result.size;
            const double elapsed = ElapsedBetween(passStart, SecondsSinceMidnight()).seconds;
            if (elapsed > 0 && doneBytes > 0)
                st.speed = roundToInt32(double(doneBytes) / elapsed);
        }
        if (o.result.failed) {
            // The outcome names the first row that failed.
            if (!st.failed) {
                st.localFolder = row.localFolder;
                st.fileName = row.fileName;
            }
            st.failed = true;
        } else {
            st.remaining -= double(row.rowSize);
        }
        writes.rowDone();
    };
    // The window shows the file of the most recent start and the totals of all.
    auto showTotals = [&] {
        const qint64 done = doneBytes + pool.bytesInFlight();
        w.lblCount.setCaption(QString::number(done));
        if (totalBytes >= 1)
            w.lblPercent.setCaption(QString::number(qint64(roundHalfEven(double(done) / totalBytes * 100)))
                                    + QStringLiteral("%"));
        const double elapsed = roundHalfEven(ElapsedBetween(passStart, SecondsSinceMidnight()).seconds);
        const qint64 rate = elapsed > 0 ? qint64(roundHalfEven(double(done) / elapsed)) : 0;
        w.lblRate.setCaption(D000F::RateTextFor(rate));
        w.lblTime.setCaption(w.RemainTimeTextFor(rate, toInt32Clamped(double(done)), toInt32Clamped(totalBytes)));
    };
    auto waitStep = [&] {
        yieldToEventLoop();
        for (const FetchOutcome &o : pool.takeFinished())
            apply(o);
        if (w.intCancel && !cancelPassedOn) {
            pool.cancel();
            cancelPassedOn = true;
        }
        showTotals();
    };
    auto targetInFlight = [&](const QString &local) {
        const QString target = QDir::cleanPath(local);
        const QString saved = target + QStringLiteral(".qvnold");
        for (const auto &entry : inFlight) {
            const QString other = QDir::cleanPath(entry.second.local);
            if (other == target || other == saved || other + QStringLiteral(".qvnold") == target)
                return true;
        }
        return false;
    };

    for (;;) {
        for (const FetchOutcome &o : pool.takeFinished())
            apply(o);
        if (st.failed || w.intCancel || rs.eof()) {
            if (inFlight.empty())
                break;
            waitStep();
            continue;
        }
        if (!isEligible(rs)) {
            writes.rowDone();
            rs.moveNext();
            ++position;
            continue;
        }
        const QString local = downloadFolder + nativePath(textField(rs, "M014")) + textField(rs, "M013");
        if (!pool.hasIdleSession() || targetInFlight(local)) {
            waitStep();
            continue;
        }
        const qint64 rowSize = sizeField(rs, "L001");
        const PreparedRow row = prepareRow(w, rs, st, redirections, keyA, keyB, downloadFolder);
        if (row.kind == PreparedRow::Kind::LeavePass)
            continue;  // st.failed is set: the rows in flight end, then the pass
        if (row.kind == PreparedRow::Kind::Lan) {
            while (!inFlight.empty())
                waitStep();
            if (st.failed || w.intCancel)
                continue;
            if (copyFromLan(w, rs, st, row.source, row.local) == RowEnd::LeavePass)
                continue;
        } else if (row.kind == PreparedRow::Kind::Ftp) {
            inFlight[position] = InFlight{rowSize, row.local, st.localFolder, st.fileName};
            w.lblStart.setCaption(FormatDate(Now(), "hh:mm:ss"));
            pool.start(FetchJob{position, row.site, row.source, row.local, rowSize});
        }
        if (row.kind != PreparedRow::Kind::Ftp) {
            st.remaining -= double(rowSize);
            writes.rowDone();
        }
        rs.moveNext();
        ++position;
    }
    // A stop noticed at the end of rows that all finished, with rows still pending.
    if (w.intCancel && !st.failed) {
        w.AddLog(installtext::kCancelledLine);
        interrupted = st.completed < st.eligible;
    }
    // Each session's login is closed; its lines come after those of its rows.
    for (const FetchOutcome &o : pool.logoutAll()) {
        w.AddLog(o.log);
        if (o.result.failed)
            st.failed = true;
    }
    showTotals();
}

QString wholeNumberText(double v)
{
    return QString::number(static_cast<qint64>(std::floor(v)));
}

}  // namespace

QString LanSourcePath(const QString &remoteFolder, const QString &fileName)
{
    return nativePath(remoteFolder + fileName);
}

bool IsSafeLanSource(const QString &root, const QString &subFolder, const QString &fileName)
{
    if (root.trimmed().isEmpty())
        return false;
    QString sub = subFolder;
    while (sub.startsWith(u'\\') || sub.startsWith(u'/'))
        sub.remove(0, 1);
    if (!IsSafeLocalTarget(sub, fileName))
        return false;
    const QFileInfo source(LanSourcePath(root + subFolder, fileName));
    if (!source.exists())
        return true;  // the copy reports the missing file itself
    const QString resolvedRoot = QFileInfo(nativePath(root)).canonicalFilePath();
    const QString resolved = source.canonicalFilePath();
    if (resolvedRoot.isEmpty() || resolved.isEmpty())
        return false;
    const QString prefix = resolvedRoot.endsWith(u'/') ? resolvedRoot : resolvedRoot + u'/';
    return resolved.startsWith(prefix);
}

QString FileNameCaption(const QString &fileName, int index, int total, double remainingBytes, qint32 speed)
{
    QString caption = fileName + QStringLiteral("　(") + QString::number(index) + QStringLiteral("／")
                      + QString::number(total);
    if (speed > 0) {
        const double seconds = remainingBytes / speed;
        if (seconds > 60)
            caption += QStringLiteral(" ﾀﾞｳﾝﾛｰﾄﾞ中：残り約") + wholeNumberText(seconds / 60) + QStringLiteral("分)");
        else
            caption += QStringLiteral(" ﾀﾞｳﾝﾛｰﾄﾞ中：残り約") + wholeNumberText(seconds) + QStringLiteral("秒)");
    } else {
        caption += QStringLiteral(" ﾀﾞｳﾝﾛｰﾄﾞ中)");
    }
    return caption;
}

void InstallRun(Installation &inst, D000F &w)
{
    askConsent(inst);

    const QString setupPath = GetSetting(inst.SettingsApp(), QStringLiteral("setup"), QStringLiteral("path"));
    if (setupPath.isEmpty())
        throw RunError(installtext::kNoSetupPath);
    w.lngSpeed = minimumSpeedSetting(inst);
    w.AddLog(kCrLf + installtext::kStartLine + FormatDate(Now(), "yyyy/mm/dd hh:mm:ss") + kCrLf);

    const quint8 keyA = inst.config.keyA;
    const quint8 keyB = inst.KeyB();
    w.intFtpError = 0;

    QString downloadFolder = nativePath(setupPath);
    if (!downloadFolder.endsWith(u'/'))
        downloadFolder += u'/';
    downloadFolder += QStringLiteral("Dload/");
    const QString listName = ListDatabaseName(inst.ProgramNo);
    const QString listPath = downloadFolder + listName;
    const QString mainteFile = downloadFolder + QString::fromLatin1(kMainteFile);

    QList<Redirection> redirections;
    if ((inst.DlMainteStop == 0 || inst.DlMainteStop == 2) && FileExists(mainteFile))
        redirections = ReadMainteFile(mainteFile, &w).data;

    // Without a list there is nothing to record the events in, and nothing to install.
    const bool haveList = isFile(listPath);
    if (haveList)
        RecordEvent(inst.DbWorkspace, listPath, 2, 0, Now());

    PassState st;
    st.config = &inst.config;
    st.fileName = listName;
    st.listName = listName;
    bool interrupted = false;
    if (haveList) {
        auto db = OpenReceivedList(inst.DbWorkspace, listPath, &w.intCancel);
        {
            auto speedRows = db->openRecordset(QStringLiteral("SELECT * FROM T001 WHERE A000='速度'"));
            st.speed = speedRows->eof() ? 0 : intField(*speedRows, "L000");
            speedRows->close();
        }
        auto rs = db->openRecordset(QStringLiteral("T000"));
        BatchedWrites writes(*db);
        st.writes = &writes;
        if (!rs->eof()) {
            rs->moveFirst();
            for (; !rs->eof(); rs->moveNext()) {
                if (isEligible(*rs)) {
                    ++st.eligible;
                    st.remaining += double(sizeField(*rs, "L001"));
                }
            }
            rs->moveFirst();
        }
        if (inst.config.connections > 1) {
            parallelPass(w, *rs, st, writes, redirections, keyA, keyB, downloadFolder, inst.config.connections,
                         inst.config.ftpPort, FtpTlsSettings(inst.config), interrupted);
        }
        while (inst.config.connections <= 1 && !rs->eof()) {
            const bool eligible = isEligible(*rs);
            const qint64 rowSize = sizeField(*rs, "L001");
            if (eligible && installRow(w, *rs, st, redirections, keyA, keyB, downloadFolder) == RowEnd::LeavePass)
                break;
            if (w.intCancel) {
                w.AddLog(installtext::kCancelledLine);
                interrupted = st.completed < st.eligible;
                break;
            }
            // Only rows that were counted leave the remaining bytes, so that the estimate
            // never goes below zero.
            if (eligible)
                st.remaining -= double(rowSize);
            writes.rowDone();
            rs->moveNext();
        }
        writes.flush();
        // The connection of the last FTP row is closed even when LAN rows came after it.
        if (!st.current.host.isEmpty()) {
            w.intFtpError = 0;
            if (FtpLogout(w, st.current.host, st.current.user, st.current.password) != 0)
                st.failed = true;
        }
        rs->close();
        db->close();
        st.writes = nullptr;
    }

    const QString file = st.localFolder + st.fileName;
    const bool success = !st.failed && !interrupted;
    if (!success) {
        inst.TransferInterrupted = true;
        if (w.intCancel) {
            w.AddLog(installtext::InterruptedByCancel(file));
        } else {
            w.AddLog(installtext::InterruptedByFailure(file));
            dialogs().Beep();
            dialogs().MsgBox(installtext::FailureBox(file), installtext::kTitle, Dialogs::Icon::Error, Dialogs::Buttons::Ok,
                             Dialogs::Answer::Ok);
        }
    } else {
        if (haveList)
            RecordEvent(inst.DbWorkspace, listPath, 3, 0, Now());
        w.AddLog(installtext::kEnd);
        const QString consent = GetSetting(inst.SettingsApp(), QStringLiteral("INI"), kConsentKey, QStringLiteral("00"));
        if (!st.lan && consent.left(1) == u"1") {
            try {
                UploadListCopies(inst, w);
            } catch (const EndProgram &) {
                // The installation itself is done and recorded: its log is kept before
                // the program ends.
                WriteDownloadLog(w.txtLog(), downloadFolder);
                throw;
            }
        }
    }

    WriteDownloadLog(w.txtLog(), downloadFolder);

    if (success)
        CompleteInstallation(inst, w);
}

}  // namespace qvn
