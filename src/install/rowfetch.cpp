#include "install/rowfetch.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "common/localfiles.h"
#include "common/localtarget.h"
#include "ftp/ftpsession.h"
#include "ftp/transfer.h"
#include "install/installtexts.h"
#include "platform/crypto/sha256.h"
#include "platform/os/clock.h"
#include "window/d000f.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <optional>
#include <utility>

namespace qvn::install {

namespace {

constexpr int kMaxAttempts = 5;

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

RowWrite pending(qint64 size, qint32 progress)
{
    return RowWrite{RowWrite::Kind::Pending, size, progress};
}

}  // namespace

bool EntryCheck::hasEntry() const
{
    return !required || (manifest && manifest->find(sitePath));
}

EntryMatch EntryCheck::match(qint64 size, const Sha256 &digest) const
{
    if (!required)
        return EntryMatch::Match;
    if (!manifest)
        return EntryMatch::NoEntry;
    // The digest must describe the whole file that is there: bytes that reached it some
    // other way than through the transfer are not vouched for.
    if (digest.count() != size)
        return EntryMatch::DigestDiffers;
    return MatchEntry(*manifest, sitePath, size, digest.result());
}

QString RowSitePath(const QString &root, const QString &subFolder, const QString &fileName)
{
    QString path = root + subFolder + fileName;
    path.replace(u'\\', u'/');
    QString out;
    out.reserve(path.size());
    for (const QChar ch : path) {
        if (ch == u'/' && (out.isEmpty() || out.endsWith(u'/')))
            continue;
        out += ch;
    }
    return out;
}

PreviousCopy::PreviousCopy(const QString &target) : m_target(target), m_saved(target + kAsideCopySuffix) {}

PreviousCopy::~PreviousCopy()
{
    restore();
}

bool PreviousCopy::setAside()
{
    m_armed = true;
    if (isFile(m_saved)) {
        if (QFileInfo::exists(m_target) && !QFile::remove(m_target))
            return m_armed = false;
        m_haveSaved = true;
        return true;
    }
    const QFileInfo target(m_target);  // one look at the target for both questions
    if (!target.exists())
        return true;
    if (!target.isFile() || !QFile::rename(m_target, m_saved))
        return m_armed = false;
    m_haveSaved = true;
    return true;
}

void PreviousCopy::keep()
{
    if (!m_armed || m_kept)
        return;
    m_kept = true;
    if (m_haveSaved)
        QFile::remove(m_saved);
}

void PreviousCopy::restore()
{
    if (!m_armed || m_kept)
        return;
    m_kept = true;
    if (isFile(m_target))
        QFile::remove(m_target);
    if (m_haveSaved)
        QFile::rename(m_saved, m_target);
}

bool SwitchSite(FtpLink &w, FtpConnection &current, const FtpConnection &row, bool failed)
{
    if (row == current)
        return failed;
    if (!current.host.isEmpty() && FtpLogout(w, current.host, current.user, current.password) != 0)
        failed = true;
    if (!failed && FtpLogin(w, row.host, row.user, row.password) != 0)
        failed = true;
    current = row;
    return failed;
}

namespace {

// The bytes a resumable download holds so far, beside its target: "<target>.qvnpart",
// with "<target>.qvnpart.id" naming the manifest entry (SHA-256 and size) they belong to.
// An attempt that ends early leaves them for the next attempt, or the next run, to go on
// from; bytes of another entry (a newer release) or a missing id start again from 0. The
// whole file's digest is checked before it takes the target's place, so a part that
// went wrong costs a fetch from 0, never a wrong file.
class PartialCopy
{
public:
    PartialCopy(const QString &target, const ManifestEntry &entry)
        : m_path(target + kPartialSuffix), m_id(m_path + QStringLiteral(".id")),
          m_idText(entry.sha256.toHex() + ' ' + QByteArray::number(entry.size) + '\n')
    {
    }

    const QString &path() const { return m_path; }

    // The bytes to go on from: what the part holds when it belongs to this entry and is
    // shorter than the file; otherwise it is dropped and the fetch starts from 0.
    qint64 resumeFrom(qint64 total)
    {
        const QFileInfo part(m_path);
        if (part.isFile() && part.size() > 0 && part.size() < total && readId() == m_idText)
            return part.size();
        drop();
        QFile id(m_id);
        if (id.open(QIODevice::WriteOnly | QIODevice::Truncate))
            id.write(m_idText);
        return 0;
    }
    void drop()
    {
        QFile::remove(m_path);
        QFile::remove(m_id);
    }
    // The checked file takes the target's place (one rename); its id goes.
    bool moveTo(const QString &target)
    {
        if (!MoveFileReplacing(m_path, target))
            return false;
        QFile::remove(m_id);
        return true;
    }

private:
    QByteArray readId() const
    {
        QFile id(m_id);
        return id.open(QIODevice::ReadOnly) ? id.read(256) : QByteArray();
    }

    QString m_path;
    QString m_id;
    QByteArray m_idText;
};

}  // namespace

FetchResult FetchFile(D000F &w, const FtpConnection &site, const QString &remote, const QString &local, qint64 expected, bool failed,
                      const RowWriter &write, const EntryCheck &entry, const QString &next)
{
    const double rowStart = roundHalfEven(SecondsSinceMidnight());
    // A transfer that brings more than the list's size is ended there (a server that
    // never stops sending cannot fill the disk) and counts as a failed attempt.
    TransferBounds bounds;
    bounds.maxBytes = std::max<qint64>(expected, 0);
    // Each retrieve's bytes are digested as they are written, for the entry check. Only
    // then is a digest set up: that costs a look-up in libcrypto, for every file.
    std::optional<Sha256> digest;
    if (entry.required)
        bounds.digest = &digest.emplace();
    FetchResult result;
    result.failed = failed;
    qint64 size = 0;
    int attempts = 0;
    if (!result.failed && !entry.hasEntry()) {
        // No entry to check against: nothing that arrives could be kept, so nothing is
        // fetched and the installed copy is not touched.
        w.AddLog(trusttext::EntryRefusedLine(local, entry.sitePath, EntryMatch::NoEntry));
        result.failed = true;
    }
    // With an entry the download is safe to resume: it goes into a part beside the target
    // and takes the target's name only once the whole file's digest matched. Without one,
    // each attempt fetches the whole file from 0 into the target itself.
    std::optional<PartialCopy> partial;
    if (!result.failed && entry.required)
        partial.emplace(local, *entry.manifest->find(entry.sitePath));
    const QString into = partial ? partial->path() : local;
    PreviousCopy previous(local);
    if (!result.failed && !previous.setAside()) {
        w.AddLog(installtext::CannotReplaceLine(local));
        result.failed = true;
    }
    // The hint holds while this row fetches; a retry of this file simply does not use it.
    w.Ftp1->NextRetrieve = next;
    const auto forgetNext = qScopeGuard([&w] { w.Ftp1->NextRetrieve.clear(); });
    bool refetched = false;  // the one retrieve again after commands sent ahead went wrong
    // A failed command may have ended the session: the next attempt logs in again first.
    // When that fails the row ends here, with the installed copy back in place.
    const auto loggedInAgain = [&] {
        if (w.Ftp1->State() == FtpState::Connected || FtpLogin(w, site.host, site.user, site.password) == 0)
            return true;
        previous.restore();
        write(pending(0, 0));
        result.failed = true;
        return false;
    };
    if (!result.failed) {
        for (;;) {
            if (attempts == kMaxAttempts) {
                result.failed = true;
                break;
            }
            size = 0;
            qint32 timeout = 0;
            if (partial) {
                bounds.resumeFrom = partial->resumeFrom(expected);
                if (bounds.resumeFrom > 0)
                    w.AddLog(installtext::ResumeLine(local, bounds.resumeFrom));
            }
            const qint16 r = RetrieveFile(w, site.host, site.user, site.password, remote, into, size, timeout, bounds);
            const bool tooLarge = r == -FtpErr::TooLarge;
            if (const QString notice = w.Ftp1->TakePipeliningNotice(); !notice.isEmpty())
                w.AddLog(installtext::PipeliningStopped(notice));
            if (r != 0 && !tooLarge && !w.intCancel && !refetched && w.Ftp1->RetrieveHitPipeliningFault()) {
                // The server mishandled the commands sent ahead, and this retrieve may be
                // what it spoilt: once more, now one command at a time.
                refetched = true;
                if (!loggedInAgain())
                    break;
                continue;
            }
            if (r != 0 && !tooLarge && w.intCancel) {
                // Stopped by the user: the old copy comes back and the row keeps the state
                // it had before this fetch; a resumable part stays for the next run.
                previous.restore();
                result.failed = true;
                break;
            }
            if (r != 0 && !tooLarge && partial && bounds.resumeFrom > 0 && QFileInfo(into).size() <= bounds.resumeFrom) {
                // A resume that brought nothing (the server refused REST, or no longer has
                // the file as it was): the part goes and the next attempt starts from 0,
                // logged in again when the failed command ended the session.
                partial->drop();
                ++attempts;
                if (!loggedInAgain())
                    break;
                continue;
            }
            if (r != 0 && !tooLarge) {
                const bool gotSome = isFile(into);
                // Without a part, what arrived goes before the row is written: on a full
                // disk it holds the space the list's own write needs. A part stays.
                previous.restore();
                write(gotSome ? pending(partial ? QFileInfo(into).size() : size, 1) : pending(0, 0));
                result.failed = true;
                break;
            }
            // size is the file's size as RetrieveFile just read it (0 when there is none): a
            // second look at the file is needed only for an empty one.
            const bool sizeMatches = !tooLarge && expected == size && (size > 0 || isFile(into));
            // Without a digest no check is required.
            const EntryMatch match = sizeMatches && digest ? entry.match(size, *digest) : EntryMatch::Match;
            if (sizeMatches && match == EntryMatch::Match) {
                if (partial && !partial->moveTo(local)) {
                    w.AddLog(installtext::CannotReplaceLine(local));
                    result.failed = true;
                    break;
                }
                write(RowWrite{RowWrite::Kind::Complete, size, 2});
                result.complete = true;
                break;
            }
            // Other bytes than the manifest names are a failed attempt, as a short file is;
            // a part that came out wrong, or too long, is dropped so the next starts from 0.
            if (sizeMatches)
                w.AddLog(trusttext::EntryRefusedLine(local, entry.sitePath, match));
            else if (isFile(into))
                w.AddLog(installtext::SizeDifferenceLine(expected, QFileInfo(into).size()));
            else
                write(pending(0, 0));
            if (partial && (sizeMatches || tooLarge))
                partial->drop();
            ++attempts;
            if (w.intCancel) {
                w.Ftp1->Abort();
                break;
            }
        }
    }
    if (result.complete) {
        previous.keep();
        result.size = size;
        result.seconds = ElapsedBetween(rowStart, SecondsSinceMidnight()).seconds;  // across midnight too
        return result;
    }
    // Failed, or cancelled after a short copy: what arrived in the target's place goes and
    // the copy that was installed before stays.
    previous.restore();
    return result;
}

void WindowConnection::start(const FetchJob &job, const RowWriter &writeNow)
{
    FetchOutcome outcome;
    outcome.row = job.row;
    // A row without a manifest entry fails in FetchFile before any transfer: no login for it.
    const bool failed = job.entry.hasEntry() && SwitchSite(m_w, m_current, job.site, false);
    outcome.result = FetchFile(m_w, job.site, job.remote, job.local, job.expected, failed, writeNow, job.entry, job.next);
    m_finished.push_back(std::move(outcome));
}

std::vector<FetchOutcome> WindowConnection::takeFinished()
{
    return std::exchange(m_finished, {});
}

std::vector<FetchOutcome> WindowConnection::logoutAll()
{
    if (m_current.host.isEmpty())
        return {};
    FetchOutcome outcome;
    outcome.row = -1;
    m_w.intFtpError = 0;
    outcome.result.failed = FtpLogout(m_w, m_current.host, m_current.user, m_current.password) != 0;
    m_current = {};
    return {outcome};
}

qint32 WindowConnection::rowCompleted(const FetchResult &result, qint32 speed)
{
    if (result.seconds > 0 && result.size > 0)
        return roundToInt32(double(result.size) / result.seconds);
    return speed;
}

}  // namespace qvn::install
