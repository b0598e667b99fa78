#pragma once
#include <QString>

#include <functional>

namespace qvn {

class D000F;
struct FtpLink;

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
// has its result reported.
FetchResult FetchFile(D000F &w, const FtpConnection &site, const QString &remote, const QString &local, qint64 expected, bool failed,
                      const RowWriter &write);

}  // namespace install
}  // namespace qvn
