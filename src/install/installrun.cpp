#include "install/installrun.h"

#include "base/text.h"
#include "common/batchedwrites.h"
#include "common/downloadlog.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "common/localtarget.h"
#include "common/unscramble.h"
#include "install/completion.h"
#include "install/installtexts.h"
#include "install/parallelfetch.h"
#include "install/rowfetch.h"
#include "install/uploadlistcopies.h"
#include "platform/crypto/sha256.h"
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
#include "lists/listschema.h"
#include "lists/maintefile.h"
#include "lists/sites.h"
#include "lists/trusteddelivery.h"
#include "window/d000f.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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

using install::EntryCheck;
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

// What the pass reads its rows with, and everything it leaves behind for the outcome.
struct PassState
{
    BatchedWrites *writes = nullptr;  // while the list is open
    const QvnConfig *config = nullptr;  // qvn.conf: the sites' configured logins, the number of logins
    const QList<Redirection> *redirections = nullptr;  // of mainte.txt
    quint8 keyA = 0;  // the unscrambling keys of the connection texts
    quint8 keyB = 0;
    // With updater keys every file must match its entry in the kept manifest (null when
    // none verified: then none does).
    bool entriesRequired = false;
    const Manifest *manifest = nullptr;
    QString downloadFolder;
    QString listName;  // the list being walked: no row may write over it
    bool failed = false;
    bool interrupted = false;  // stopped with rows still pending
    bool lan = false;
    int eligible = 0;
    int completed = 0;  // eligible rows that are complete now
    int index = 0;
    double remaining = 0;
    qint32 speed = 0;
    QString localFolder;
    QString fileName;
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

// Up to five copies of one file from a LAN folder, each checked against the list's size
// and, with updater keys, against the file's manifest entry (digested as it is copied).
RowEnd copyFromLan(D000F &w, Recordset &rs, PassState &st, const QString &source, const QString &local,
                   const EntryCheck &entry)
{
    const qint64 expected = sizeField(rs, "L001");
    bool complete = false;
    int attempts = 0;
    if (!entry.hasEntry()) {
        w.AddLog(trusttext::EntryRefusedLine(local, entry.sitePath, EntryMatch::NoEntry));
        st.failed = true;
        return RowEnd::LeavePass;
    }
    Sha256 digest;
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
        if (CopyLocalFile(w, source, local, size, std::max<qint64>(expected, 0), entry.required ? &digest : nullptr)
            != 0) {
            st.failed = true;
            break;
        }
        const bool sizeMatches = isFile(local) && expected == size;
        const EntryMatch match = sizeMatches ? entry.match(size, digest) : EntryMatch::Match;
        if (sizeMatches && match == EntryMatch::Match) {
            writeComplete(*st.writes, rs, size, false);
            complete = true;
            break;
        }
        if (sizeMatches)
            w.AddLog(trusttext::EntryRefusedLine(local, entry.sitePath, match));
        else if (isFile(local))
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
    EntryCheck entry;
};

// Where a row's file comes from: its site with the redirections applied, whether it is
// a LAN row, and the folder that holds the file there.
struct RowSource
{
    CurrentSite site;
    QString listedRoot;  // the site's folder as the list names it, before any redirection
    bool lan = false;
    QString remoteFolder;
};

RowSource sourceOf(const Recordset &rs, const PassState &st)
{
    const SiteLogin login = ParseConnectionText(Unscramble(st.keyA, st.keyB, textField(rs, "M010")));
    RowSource source{CurrentSite{login.host, login.user, login.password, textField(rs, "M011")}, {}, false, {}};
    source.listedRoot = source.site.dload;
    ApplyRedirection(*st.config, *st.redirections, st.keyA, st.keyB, source.site);
    source.lan = source.site.host + source.site.user + source.site.password == u"LAN";
    source.remoteFolder = source.site.dload + textField(rs, "M012");
    // Site paths are relative to the login folder; a LAN row's folder is a path of the
    // file system and keeps its leading separator.
    if (!source.lan && source.remoteFolder.startsWith(u'/'))
        source.remoteFolder.remove(0, 1);
    return source;
}

// Where the row's site and folders are and what the row may write: its site (with the
// redirections applied), the caption, the confinement checks and its local folder. A
// row marked "\" is written complete here; a refused row has ended the pass.
PreparedRow prepareRow(D000F &w, Recordset &rs, PassState &st)
{
    using Kind = PreparedRow::Kind;
    PreparedRow leave;
    leave.kind = Kind::LeavePass;
    const RowSource source = sourceOf(rs, st);
    const CurrentSite &site = source.site;
    // The manifest entry is that of the path the list names, wherever the file is
    // fetched from in the end.
    const EntryCheck entry{st.entriesRequired, st.manifest,
                           install::RowSitePath(source.listedRoot, textField(rs, "M012"), textField(rs, "M013"))};

    st.lan = source.lan;
    const QString &remoteFolder = source.remoteFolder;
    const QString subFolder = textField(rs, "M014");
    const QString localFolder = st.downloadFolder + nativePath(subFolder);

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

    if (!CreateFolderPath(localFolder)) {
        if (!st.lan)
            w.Ftp1->Abort();
        w.AddLog(installtext::CannotMakeFolderLine(localFolder));
        // Nothing of this row can be installed: the run must not report success.
        st.failed = true;
        return leave;
    }

    const QString local = localFolder + fileName;
    if (st.lan)
        return {Kind::Lan, FtpConnection(), LanSourcePath(remoteFolder, fileName), local, entry};
    return {Kind::Ftp, FtpConnection{site.host, site.user, site.password}, remoteFolder + fileName, local, entry};
}

// Cursors over T000 beside the pass's own, one for each session of several logins. A
// session is handed its rows in the list's order and reports them in that order, so
// its cursor reaches the record of each row it finishes by stepping forward from the
// record of the one before. They are opened before any row is written, with the same
// statement as the pass's own cursor, so that a position names the same record in all.
class SessionCursors
{
public:
    SessionCursors(Database &db, int sessions)
    {
        for (int i = 0; i < sessions; ++i)
            m_cursors.push_back({db.openRecordset(QStringLiteral("T000")), 0});
    }
    SessionCursors(const SessionCursors &) = delete;
    SessionCursors &operator=(const SessionCursors &) = delete;

    // The session's cursor on the row at that position of the list.
    Recordset &at(int session, int position)
    {
        Cursor &c = m_cursors.at(size_t(session));
        if (position < c.position) {
            // A session's rows come in order; should one not, its record is still found.
            c.rs->moveFirst();
            c.position = 0;
        }
        for (; c.position < position; ++c.position)
            c.rs->moveNext();
        return *c.rs;
    }

private:
    struct Cursor
    {
        std::unique_ptr<Recordset> rs;
        int position = 0;
    };
    std::vector<Cursor> m_cursors;
};

// A second cursor over T000, a step ahead of the pass's own: the remote file of the
// next row the pass will hand to the same login, so that the login can send that
// file's first commands with the current one's (FtpControl::NextRetrieve). Only an
// eligible FTP row on the same site counts; a row marked "\" is passed over (it needs
// no transfer), a LAN row or another site ends the look. It only reads: a row it names
// may still be refused when its turn comes, which costs nothing but the hint.
class LookAhead
{
public:
    explicit LookAhead(Database &db) : m_rs(db.openRecordset(QStringLiteral("T000"))) {}

    // The remote path of the first FTP row after position, when it would go to site;
    // empty otherwise. Positions only grow from call to call, and so does the cursor's:
    // the rows it passes over are those the pass passes over too.
    QString nextRemote(int position, const FtpConnection &site, const PassState &st)
    {
        for (; !m_rs->eof(); m_rs->moveNext(), ++m_position) {
            if (m_position <= position)
                continue;
            if (isEligible(*m_rs) && !textField(*m_rs, "M014").startsWith(u'\\'))
                break;
        }
        if (m_rs->eof())
            return {};
        const RowSource source = sourceOf(*m_rs, st);
        if (source.lan || FtpConnection{source.site.host, source.site.user, source.site.password} != site)
            return {};
        return source.remoteFolder + textField(*m_rs, "M013");
    }

private:
    std::unique_ptr<Recordset> m_rs;
    int m_position = 0;
};

// The walk over T000, once, in the list's order, for one login or several. Every
// eligible row is prepared here (site, caption, confinement checks, local folder); a row
// marked "\" is written complete and a LAN row is copied here, once every row in flight
// has ended; an FTP row is handed to an idle login. A row whose local copy is the one a
// row in flight writes (or sets aside) waits for it. The logins' outcomes are applied as
// they come: their log lines (when they were kept apart), the row's write, the counts.
// A failed or refused row, or the stop button, ends the taking of rows; the rows in
// flight end first (stopped with the button, finished otherwise) and are written as they
// end. With the window's own login a row is done when it has been handed over, so the
// walk is the one-row-at-a-time loop.
class InstallPass
{
public:
    InstallPass(D000F &w, Recordset &rs, PassState &st, install::RowConnections &logins, SessionCursors &cursors,
                LookAhead *lookAhead = nullptr)
        : m_w(w), m_rs(rs), m_st(st), m_logins(logins), m_cursors(cursors), m_lookAhead(lookAhead),
          m_sessions(st.config->connections > 1)
    {
    }

    void run()
    {
        while (step()) {
        }
        // A stop noticed at the end of rows that all finished, with rows still pending.
        if (stopped() && !m_st.failed) {
            m_w.AddLog(installtext::kCancelledLine);
            m_st.interrupted = m_st.completed < m_st.eligible;
        }
        m_st.writes->flush();
        // Each login is closed, even when LAN rows came after its last row; its lines
        // come after those of its rows.
        for (const FetchOutcome &o : m_logins.logoutAll()) {
            if (o.log)
                m_w.AddLog(*o.log);
            if (o.result.failed)
                m_st.failed = true;
        }
        m_logins.showProgress();
    }

private:
    struct InFlight
    {
        qint64 rowSize = 0;
        QString local;
        QString localFolder;
        QString fileName;
    };

    // The stop button ends the taking of rows. Several logins look at it before each
    // row (and their sessions are told at once); the window's own login after each row,
    // as its transfer sees the button itself, so a stop pressed before the first row is
    // noticed once that row is done.
    bool stopped() const { return m_w.intCancel && (m_sessions || m_position > 0); }

    // One step of the walk; false when the pass is over.
    bool step()
    {
        applyFinished();
        if (m_st.failed || stopped() || m_rs.eof()) {
            if (m_inFlight.empty())
                return false;
            waitStep();
            return true;
        }
        if (!isEligible(m_rs)) {
            m_st.writes->rowDone();
            nextRow();
            return true;
        }
        const QString local = m_st.downloadFolder + nativePath(textField(m_rs, "M014")) + textField(m_rs, "M013");
        if (!m_logins.hasIdle() || targetInFlight(local)) {
            waitStep();
            return true;
        }
        takeRow();
        return true;
    }

    void takeRow()
    {
        const qint64 rowSize = sizeField(m_rs, "L001");
        const PreparedRow row = prepareRow(m_w, m_rs, m_st);
        switch (row.kind) {
        case PreparedRow::Kind::LeavePass:
            return;  // st.failed is set: the rows in flight end, then the pass
        case PreparedRow::Kind::Ftp:
            m_inFlight[m_position] = InFlight{rowSize, row.local, m_st.localFolder, m_st.fileName};
            m_logins.start(FetchJob{m_position, row.site, row.source, row.local, rowSize, row.entry,
                                    m_lookAhead ? m_lookAhead->nextRemote(m_position, row.site, m_st) : QString()},
                           [this](const RowWrite &write) { applyWrite(*m_st.writes, m_rs, write); });
            nextRow();
            return;
        case PreparedRow::Kind::Lan:
            if (!copyLanRow(row))
                return;
            break;
        case PreparedRow::Kind::Done:
            break;
        }
        // Only rows that were counted leave the remaining bytes, so that the estimate
        // never goes below zero.
        m_st.remaining -= double(rowSize);
        m_st.writes->rowDone();
        nextRow();
    }

    // False when the row ended the pass, or the pass ended while it waited.
    bool copyLanRow(const PreparedRow &row)
    {
        while (!m_inFlight.empty())
            waitStep();
        if (m_st.failed || stopped())
            return false;
        return copyFromLan(m_w, m_rs, m_st, row.source, row.local, row.entry) == RowEnd::Next;
    }

    void nextRow()
    {
        m_rs.moveNext();
        ++m_position;
    }

    void applyFinished()
    {
        for (const FetchOutcome &o : m_logins.takeFinished())
            apply(o);
    }

    void apply(const FetchOutcome &o)
    {
        const InFlight row = m_inFlight.at(o.row);
        m_inFlight.erase(o.row);
        if (o.log)
            m_w.AddLog(*o.log);
        if (o.write)
            applyWrite(*m_st.writes, m_cursors.at(o.session, o.row), *o.write);
        if (o.result.complete) {
            ++m_st.completed;
            m_st.speed = m_logins.rowCompleted(o.result, m_st.speed);
        }
        if (o.result.failed) {
            // The outcome names the first row that failed.
            if (!m_st.failed) {
                m_st.localFolder = row.localFolder;
                m_st.fileName = row.fileName;
            }
            m_st.failed = true;
        } else {
            m_st.remaining -= double(row.rowSize);
        }
        m_st.writes->rowDone();
    }

    void waitStep()
    {
        yieldToEventLoop();
        applyFinished();
        if (m_w.intCancel && !m_cancelPassedOn) {
            m_logins.cancel();
            m_cancelPassedOn = true;
        }
        m_logins.showProgress();
    }

    bool targetInFlight(const QString &local) const
    {
        const QString target = QDir::cleanPath(local);
        const QString saved = target + kAsideCopySuffix;
        for (const auto &entry : m_inFlight) {
            const QString other = QDir::cleanPath(entry.second.local);
            if (other == target || other == saved || other + kAsideCopySuffix == target
                || other + kPartialSuffix == target)
                return true;
        }
        return false;
    }

    D000F &m_w;
    Recordset &m_rs;
    PassState &m_st;
    install::RowConnections &m_logins;
    SessionCursors &m_cursors;
    LookAhead *m_lookAhead;  // the next row's file, for the login to send ahead; null: none
    const bool m_sessions;  // several logins, each in a session of its own
    std::map<int, InFlight> m_inFlight;  // by the row's position in the list
    int m_position = 0;                  // m_rs's current row
    bool m_cancelPassedOn = false;
};

// The pass with the logins qvn.conf asks for: the window's own, or several sessions.
void runPass(D000F &w, Database &db, Recordset &rs, PassState &st)
{
    const QvnConfig &config = *st.config;
    if (config.connections <= 1) {
        install::WindowConnection login(w);
        SessionCursors none(db, 0);
        // [transfer] pipelining off: no row is named ahead, so nothing is sent ahead.
        std::optional<LookAhead> lookAhead;
        if (config.pipelining)
            lookAhead.emplace(db);
        InstallPass(w, rs, st, login, none, lookAhead ? &*lookAhead : nullptr).run();
        return;
    }
    // A session is opened only when every other one is busy: never more than the rows.
    SessionCursors cursors(db, std::min(config.connections, st.eligible));
    install::ParallelFetch sessions(w, config.connections, config.ftpPort, FtpTlsSettings(config), st.remaining,
                                    config.pipelining);
    InstallPass(w, rs, st, sessions, cursors).run();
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

    // With updater keys the manifest the last update check accepted is read once, here;
    // every session of the pass checks against this one copy. Without one that verifies,
    // no file is kept.
    std::optional<Manifest> manifest;
    const bool entriesRequired = !inst.config.updaterKeys.isEmpty();
    if (haveList && entriesRequired) {
        QString why;
        manifest = LoadKeptManifest(inst, &why);
        if (!manifest)
            w.AddLog(why);
    }

    PassState st;
    st.config = &inst.config;
    st.redirections = &redirections;
    st.keyA = keyA;
    st.keyB = keyB;
    st.entriesRequired = entriesRequired;
    st.manifest = manifest ? &*manifest : nullptr;
    st.downloadFolder = downloadFolder;
    st.fileName = listName;
    st.listName = listName;
    if (haveList) {
        auto db = OpenReceivedList(inst.DbWorkspace, listPath, &w.intCancel);
        {
            auto speedRows = db->openRecordset(ListEventQuery(ListEvent::Speed));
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
        runPass(w, *db, *rs, st);
        rs->close();
        db->close();
        st.writes = nullptr;
    }

    const QString file = st.localFolder + st.fileName;
    const bool success = !st.failed && !st.interrupted;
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
