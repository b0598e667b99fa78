#pragma once
#include "lists/manifest.h"
#include "lists/trusteddelivery.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qvn {

class D000F;
struct FtpLink;
class Sha256;

namespace install {

// Keeps the copy a row is about to replace: before the first attempt the existing
// file is renamed to "<name>.qvnold"; a row that completes removes that copy, a row
// that does not complete (failure, cancel, an error that ends the run) removes what it
// fetched and puts the old copy back. A ".qvnold" left by a run that was killed holds
// the last good copy; the file beside it is then an unfinished download and goes.
class PreviousCopy
{
public:
    explicit PreviousCopy(const QString &target);
    ~PreviousCopy();
    PreviousCopy(const PreviousCopy &) = delete;
    PreviousCopy &operator=(const PreviousCopy &) = delete;

    // False when an existing copy could not be set aside (it is then left untouched
    // and the row must not write over it).
    bool setAside();
    // The new copy is complete: the old one is no longer needed.
    void keep();
    // The row did not complete: whatever it fetched goes, the old copy comes back.
    void restore();

private:
    QString m_target;
    QString m_saved;
    bool m_armed = false;
    bool m_kept = false;
    bool m_haveSaved = false;
};

// What a row's file must match before it is kept. With updater keys (required) only a
// file whose size and SHA-256 are those of the signed manifest's entry for the row's
// site path is kept; without keys every file passes as before.
struct EntryCheck
{
    bool required = false;               // updater keys are set
    const Manifest *manifest = nullptr;  // the kept manifest, shared read-only; null: none verified, nothing matches
    QString sitePath;                    // the row's file on its site as the list names it (RowSitePath)

    // False when the row's file cannot be kept whatever arrives: it has no entry (or
    // there is no manifest). Nothing is fetched for such a row.
    bool hasEntry() const;
    // How the file that arrived (size bytes, digested as they were written) compares
    // with its entry; Match when no check is required.
    EntryMatch match(qint64 size, const Sha256 &digest) const;
};

// A row's site path, the key of its manifest entry: root (M011) + sub-folder (M012) +
// file name (M013) as the list writes them, with "\" read as "/", runs of "/" as one and
// no leading "/": the path from the site's login root. It is taken from the row before
// any redirection, so a file fetched from another host or folder, or copied from a LAN
// folder, must still be the bytes the maker published under that path.
QString RowSitePath(const QString &root, const QString &subFolder, const QString &fileName);

// The login a row is fetched over.
struct FtpConnection
{
    QString host;
    QString user;
    QString password;
    bool operator==(const FtpConnection &) const = default;
};

// What a row's fetch writes into its list row: a pending row (L002 and I001), or a
// complete one (L002, D001, I000 0 and I001 2).
struct RowWrite
{
    enum class Kind { Pending, Complete };
    Kind kind = Kind::Pending;
    qint64 size = 0;
    qint32 progress = 0;
};
using RowWriter = std::function<void(const RowWrite &)>;

struct FetchResult
{
    bool failed = false;    // the pass must end here
    bool complete = false;  // the new copy is in place and has passed the size check
    qint64 size = 0;        // the new copy's size when complete
    double seconds = 0;     // time the row took, for the speed estimate
};

// Moves the window's FTP control from the site it is logged in to (current; an empty
// host: none) to the row's site, when they differ. Returns true when the row has
// failed: it had already (failed), or the logout or the login did not succeed.
bool SwitchSite(FtpLink &w, FtpConnection &current, const FtpConnection &row, bool failed);

// Fetches one row's file over the window's FTP control, logged in to site: up to five
// retrieves, each checked against the list's size (expected), the copy being replaced
// set aside until the new one has passed (PreviousCopy), a
// transfer longer than expected ended there. Every write the list row would receive is
// handed to write, in order, when it happens. A row that failed before (failed) only
// has its result reported. With entry.required each retrieve is digested as its bytes
// arrive; a file that differs from its entry is a failed attempt like a short one (and
// logged), and a row without an entry fails before anything is fetched.
//
// next names the remote file the login will fetch after this one, when known: the FTP
// control may send its first commands ahead (FtpControl::NextRetrieve). Should the
// server mishandle that, the control stops doing it; its notice is logged once, and a
// retrieve it may have spoilt is made once more, in plain order, without counting as
// an attempt (after a new login when the session was lost).
FetchResult FetchFile(D000F &w, const FtpConnection &site, const QString &remote, const QString &local, qint64 expected, bool failed,
                      const RowWriter &write, const EntryCheck &entry = {}, const QString &next = QString());

// One row handed to a connection: where its file comes from and goes to.
struct FetchJob
{
    int row = 0;  // the row's position in the list, handed back with the outcome
    FtpConnection site;
    QString remote;
    QString local;
    qint64 expected = 0;  // the list's size of the file
    EntryCheck entry;     // what the file must match
    QString next;         // the remote file of the row after it on the same login, when known
};

// What a connection reports when a row (or its closing logout) is done.
struct FetchOutcome
{
    int row = 0;
    int session = 0;
    // The lines the row wrote, whole, when they were kept apart from the window's log
    // box (a session's own window); none when they went into it as they were written.
    std::optional<QString> log;
    // The last write the list row is to receive, when it was not written as it happened.
    std::optional<RowWrite> write;
    FetchResult result;
};

// The FTP logins an installation pass hands its rows to: the window's own FTP control
// (WindowConnection), or several logins of their own (ParallelFetch). The pass is the
// same for both: it takes the rows in the list's order, hands an FTP row over when a
// login is idle and writes the row's outcome when the login reports it.
class RowConnections
{
public:
    virtual ~RowConnections() = default;

    // Whether a row handed over now starts at once.
    virtual bool hasIdle() const = 0;
    // Hands the row to an idle login. writeNow writes the row's list row and may be
    // called only during this call: a login that fetches on the caller's thread hands it
    // every write as it happens (the row is done when start returns), one on a thread of
    // its own hands the last write back with the outcome.
    virtual void start(const FetchJob &job, const RowWriter &writeNow) = 0;
    // The outcomes of the rows that ended since the last call.
    virtual std::vector<FetchOutcome> takeFinished() = 0;
    // The stop button, passed on to logins that do not watch the window's own.
    virtual void cancel() = 0;
    // Logs every login out of its site, in the order of the logins: one outcome for each
    // that was logged in, failed when the logout reported an error.
    virtual std::vector<FetchOutcome> logoutAll() = 0;
    // A row has completed: the speed (bytes a second) the remaining-time estimate uses
    // from now on; speed is the one used so far.
    virtual qint32 rowCompleted(const FetchResult &result, qint32 speed) = 0;
    // Brings the window's progress labels up to date where the logins' transfers do not
    // show them there themselves.
    virtual void showProgress() = 0;
};

// One login over the window's own FTP control: a row is fetched on the caller's thread
// when it is handed over, its lines and writes reach the log box and the list as they
// happen, and its transfer shows its own progress and sees the stop button itself. The
// login is kept from row to row and moved only when a row names another site.
class WindowConnection final : public RowConnections
{
public:
    explicit WindowConnection(D000F &w) : m_w(w) {}

    bool hasIdle() const override { return true; }
    void start(const FetchJob &job, const RowWriter &writeNow) override;
    std::vector<FetchOutcome> takeFinished() override;
    void cancel() override {}
    std::vector<FetchOutcome> logoutAll() override;
    // The speed of the row just fetched.
    qint32 rowCompleted(const FetchResult &result, qint32 speed) override;
    void showProgress() override {}

private:
    D000F &m_w;
    FtpConnection m_current;  // the site the control is logged in to; an empty host: none
    std::vector<FetchOutcome> m_finished;
};

}  // namespace install
}  // namespace qvn
