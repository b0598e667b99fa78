#pragma once
#include "platform/db/database.h"

#include <QDateTime>
#include <QString>

namespace qvn {

// What the maker's status report found, per kind of list (QV and dload).
struct StatusReportKindCounts
{
    // Customers: program numbers with any row in the kind's two tables. Each is counted in
    // exactly one of the four classes, tried in this order:
    qint64 customers = 0;
    qint64 withFailures = 0; // at least one failed file
    qint64 neverChecked = 0; // no check start or end recorded
    qint64 upToDate = 0;     // nothing pending or in an unknown state
    qint64 inProgress = 0;   // files still pending
    // Files: rows of the kind's file table, by state (below).
    qint64 files = 0;
    qint64 complete = 0, copied = 0, failed = 0, pending = 0, unknown = 0;
};

struct StatusReportCounts
{
    StatusReportKindCounts qv;
    StatusReportKindCounts dload;
};

// Writes the maker's status report of the update-information database (tables T000_QV,
// T001_QV, T000_dload, T001_dload) as one self-contained XHTML file: a summary with two
// charts per kind of list, then one row per program number (L010) with the last check and
// download times, the line speed and the files by state. Every file row counts as exactly
// one of:
//   copied    I000 0 and I001 2: the download run brought the file in (over FTP, from a LAN
//             folder, or a row that needs no transfer) and found it complete
//   complete  otherwise I000 0 or 2: the check found the local copy complete and unchanged
//             (0), or the customer holds a newer copy than the list (2); nothing to fetch
//   failed    I000 1 or 3 and I001 1: the download run broke off and left a partial file
//   pending   I000 1 or 3 and I001 anything else: waiting for the download run
//   unknown   any other I000 (NULL, text, other numbers): shown apart so that sums add up
// The values come from customers' machines: every one is escaped, and none is put into
// an attribute. The counts are aggregated by the database, one query per kind.
// The file is written to a temporary file and renamed into place, so a failure leaves an
// earlier report untouched. Raises DbError for the database (missing table, locked file)
// and std::runtime_error when the file cannot be written.
StatusReportCounts WriteStatusReport(Database &infoDb, const QString &htmlPath,
                                     const QDateTime &writtenAt = QDateTime::currentDateTime());

}  // namespace qvn
