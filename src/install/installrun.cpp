#include "install/installrun.h"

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
#include "install/uploadlistcopies.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/database.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/runerror.h"
#include "platform/settingsstore.h"
#include "update/events.h"
#include "update/linespeed.h"
#include "update/listdb.h"
#include "update/maintefile.h"
#include "update/sites.h"
#include "window/d000f.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace qvn {

namespace {

const QString kConsentKey = QStringLiteral("DLメンテナンスのUpLoad");
constexpr int kMaxAttempts = 5;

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

// Keeps the copy a row is about to replace: before the first attempt the existing
// file is renamed to "<name>.qvnold"; a row that completes removes that copy, a row
// that does not complete (failure, cancel, an error that ends the run) removes what it
// fetched and puts the old copy back. A ".qvnold" left by a run that was killed holds
// the last good copy; the file beside it is then an unfinished download and goes.
class PreviousCopy
{
public:
    explicit PreviousCopy(const QString &target) : m_target(target), m_saved(target + QStringLiteral(".qvnold")) {}
    ~PreviousCopy()
    {
        restore();
    }
    PreviousCopy(const PreviousCopy &) = delete;
    PreviousCopy &operator=(const PreviousCopy &) = delete;

    // False when an existing copy could not be set aside (it is then left untouched
    // and the row must not write over it).
    bool setAside()
    {
        m_armed = true;
        if (isFile(m_saved)) {
            if (QFileInfo::exists(m_target) && !QFile::remove(m_target))
                return m_armed = false;
            m_haveSaved = true;
            return true;
        }
        if (!QFileInfo::exists(m_target))
            return true;
        if (!QFileInfo(m_target).isFile() || !QFile::rename(m_target, m_saved))
            return m_armed = false;
        m_haveSaved = true;
        return true;
    }
    // The new copy is complete: the old one is no longer needed.
    void keep()
    {
        if (!m_armed || m_kept)
            return;
        m_kept = true;
        if (m_haveSaved)
            QFile::remove(m_saved);
    }
    // The row did not complete: whatever it fetched goes, the old copy comes back.
    void restore()
    {
        if (!m_armed || m_kept)
            return;
        m_kept = true;
        if (isFile(m_target))
            QFile::remove(m_target);
        if (m_haveSaved)
            QFile::rename(m_saved, m_target);
    }

private:
    QString m_target;
    QString m_saved;
    bool m_armed = false;
    bool m_kept = false;
    bool m_haveSaved = false;
};

struct Connection
{
    QString host;
    QString user;
    QString password;
    bool operator==(const Connection &) const = default;
};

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
    Connection current;
    int eligible = 0;
    int completed = 0;  // eligible rows that are complete now
    int index = 0;
    double remaining = 0;
    qint32 speed = 0;
    QString localFolder;
    QString fileName;
    QString listName;  // the list being walked: no row may write over it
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

enum class RowEnd { Next, LeavePass };

// Up to five retrieves of one file, each checked against the list's size.
RowEnd fetchOverFtp(D000F &w, Recordset &rs, PassState &st, const QString &remote, const QString &local)
{
    const Connection row = st.current;  // the caller has made the row's site current
    const qint64 expected = sizeField(rs, "L001");
    const double rowStart = roundHalfEven(SecondsSinceMidnight());
    // A transfer that brings more than the list's size is ended there (a server that
    // never stops sending cannot fill the disk) and counts as a failed attempt.
    TransferBounds bounds;
    bounds.maxBytes = std::max<qint64>(expected, 0);
    qint64 size = 0;
    bool complete = false;
    int attempts = 0;
    PreviousCopy previous(local);
    if (!st.failed && !previous.setAside()) {
        w.AddLog(installtext::CannotReplaceLine(local));
        st.failed = true;
    }
    if (!st.failed) {
        for (;;) {
            if (attempts == kMaxAttempts) {
                st.failed = true;
                break;
            }
            size = 0;
            qint32 timeout = 0;
            const qint16 r = RetrieveFile(w, row.host, row.user, row.password, remote, local, size, timeout, bounds);
            const bool tooLarge = r == -FtpErr::TooLarge;
            if (r != 0 && !tooLarge) {
                const bool partial = isFile(local);
                // The partial file goes before the row is written: on a full disk it
                // holds the space the list's own write needs.
                previous.restore();
                if (partial)
                    writePending(*st.writes, rs, size, 1);
                else
                    writePending(*st.writes, rs, 0, 0);
                st.failed = true;
                break;
            }
            if (!tooLarge && isFile(local) && expected == size) {
                writeComplete(*st.writes, rs, size, true);
                complete = true;
                break;
            }
            if (isFile(local))
                w.AddLog(installtext::SizeDifferenceLine(expected, QFileInfo(local).size()));
            else
                writePending(*st.writes, rs, 0, 0);
            ++attempts;
            if (w.intCancel) {
                w.Ftp1->Abort();
                break;
            }
        }
    }
    if (complete) {
        previous.keep();
        ++st.completed;
        const double elapsed = SecondsSinceMidnight() - rowStart;
        if (elapsed > 0 && size > 0)
            st.speed = roundToInt32(double(size) / elapsed);
        return RowEnd::Next;
    }
    // Failed, or cancelled after a short copy: the partial file goes and the copy that
    // was installed before stays.
    previous.restore();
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

// One eligible row, from its site to its outcome.
RowEnd installRow(D000F &w, Recordset &rs, PassState &st, const QList<Redirection> &redirections, quint8 keyA,
                  quint8 keyB, const QString &downloadFolder)
{
    const SiteLogin login = ParseConnectionText(Unscramble(keyA, keyB, textField(rs, "M010")));
    CurrentSite site{login.host, login.user, login.password, textField(rs, "M011")};
    ApplyRedirection(redirections, keyA, keyB, site);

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
        return RowEnd::Next;
    }

    const QString fileName = textField(rs, "M013");
    st.localFolder = localFolder;
    st.fileName = fileName;
    ++st.index;
    w.lblFileName.setCaption(FileNameCaption(fileName, st.index, st.eligible, st.remaining, st.speed));

    if (!IsSafeLocalTarget(subFolder, fileName)) {
        w.AddLog(installtext::OutsideDownloadFolderLine(localFolder + fileName));
        st.failed = true;
        return RowEnd::LeavePass;
    }
    if (IsProgramFileTarget(subFolder, fileName, st.listName)) {
        w.AddLog(installtext::ProgramFileLine(localFolder + fileName));
        st.failed = true;
        return RowEnd::LeavePass;
    }
    // A LAN row copies only from below its own LAN root, never any file of the machine.
    if (st.lan && !IsSafeLanSource(site.dload, textField(rs, "M012"), fileName)) {
        w.AddLog(installtext::OutsideLanFolderLine(LanSourcePath(remoteFolder, fileName)));
        st.failed = true;
        return RowEnd::LeavePass;
    }

    if (CreateFolderPath(localFolder)) {
        if (!st.lan)
            w.Ftp1->Abort();
        w.AddLog(installtext::CannotMakeFolderLine(localFolder));
        // Nothing of this row can be installed: the run must not report success.
        st.failed = true;
        return RowEnd::LeavePass;
    }

    const QString local = localFolder + fileName;
    if (st.lan)
        return copyFromLan(w, rs, st, LanSourcePath(remoteFolder, fileName), local);

    const Connection row{site.host, site.user, site.password};
    if (!(row == st.current)) {
        if (!st.current.host.isEmpty() && FtpLogout(w, st.current.host, st.current.user, st.current.password) != 0)
            st.failed = true;
        if (!st.failed && FtpLogin(w, row.host, row.user, row.password) != 0)
            st.failed = true;
        st.current = row;
    }
    return fetchOverFtp(w, rs, st, remoteFolder + fileName, local);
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
        while (!rs->eof()) {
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
