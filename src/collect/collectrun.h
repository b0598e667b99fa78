#pragma once
#include "collect/infodb.h"

#include <QString>

namespace qvn {

class D000F;
class Database;
struct Installation;
struct Workspace;

// Run mode 3 (on the maker's machines): probes the in-house host, site 0 (login, line
// check, logout), whatever site an earlier update check left inst.SiteIndex on; fetches the lists customers left in the site folder "data/" into the
// download folder, then copies the event rows (T001) and file rows (T000) of every
// "QV_??????.mdb" and then every "dload_??????.mdb" list there into the in-house
// update-information database, keyed by the program number in the list's name. Rows
// are edited when their key is there already and added otherwise; nothing is deleted.
//
// The update-information database (qvn.conf's [inhouse] update_info_db, or the file on the
// in-house share) is looked for and opened before anything else: when it is missing,
// locked or lacks a table, the run changes nothing and raises RunError. A table whose
// rows already repeat a row key is named in the log box (see EnsureUpdateInfoIndexes).
// A name-list entry that would put a file outside the download folder is skipped with a
// log line. Each list is collected in one transaction, read in batches of bounded size so
// that a long list takes no more memory than a short one; a list that is not a database or
// lacks a table or column, and one that breaks off while it is read, is reported in the log
// box by name and skipped (nothing of it written). The last log line gives the counts of
// lists collected, damaged and skipped; the final box keeps its fixed text.
void CollectRun(Installation &inst, D000F &window);

// The program number in a collected list's name: the six characters after "QV_" or
// "dload_", read as a decimal number the way the program reads one (leading digits;
// reading stops at the first other character; nothing readable gives 0).
qint32 CollectedProgramNumber(const QString &fileName, ListKind kind);

// The local file name for a name-list entry ("data/QV_000123.mdb" gives
// "QV_000123.mdb"): the part after the first "/". Empty when that part could name
// anything but a plain file in the download folder: empty, "." or "..", a separator of
// either kind, a wildcard ("?", "*"), a control character.
QString CollectedLocalName(const QString &entry);

// What one pass over the download folder did.
struct CollectionSummary
{
    int collected = 0;  // lists copied into the database
    int damaged = 0;    // lists refused before a row was read (not a database, a table or column missing)
    int skipped = 0;    // lists that broke off while their rows were read (rolled back)
};

// The collection proper (after the fetch): every QV list of folder (with a trailing
// separator), then every dload list, each in its own transaction on info, in the
// order of the names. Rows are added or edited by their row key in one step (an upsert)
// on tables with a unique key (keys, from EnsureUpdateInfoIndexes), so that collections
// on several machines at once never add a row twice; a list whose transaction meets
// another writer's lock, a deadlock or a serialization failure is written again from
// its start. Shows the long-name warnings of each list after its commit.
// Each list is read in batches inside its transaction. A damaged list, or one that breaks
// off while it is read, is reported in the log box and skipped; an error of info itself
// raises RunError (the list in progress is rolled back).
CollectionSummary CollectDownloadedLists(const Workspace &workspace, Database &info, const UpdateInfoKeys &keys,
                                         const QString &folder, D000F &window);

}  // namespace qvn
