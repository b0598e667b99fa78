#pragma once
#include "platform/database.h"

#include <QString>
#include <memory>

namespace qvn {

struct QvnConfig;

// The in-house update-information database: per customer (program number), the event
// rows and the file rows of the lists the collection run brings back. The QV lists and
// the dload lists go to tables of their own and never meet.
enum class ListKind { QV, Dload };
QString FilesTable(ListKind kind);   // "T000_QV" or "T000_dload"
QString EventsTable(ListKind kind);  // "T001_QV" or "T001_dload"

// The share of the in-house server that holds the database, and the database's place on
// it ("\" separates folders, as the maker writes it).
inline constexpr char16_t kUpdateInfoShare[] = u"JX";
inline constexpr char16_t kUpdateInfoFile[] = u"サポート課\\更新情報.MDB";

// Where the update-information database of an installation is: under qvn.conf's
// [inhouse] server, the sub-folder "JX" found without regard to case, then the folder
// and file above (each found without regard to case, the exact name first). found is
// false when the server is not configured or any part is missing; path then names the
// place as written, for messages.
struct UpdateInfoLocation
{
    QString path;
    bool found = false;
};
UpdateInfoLocation LocateUpdateInfoDatabase(const QvnConfig &config);

// Creates a new update-information database file with its four tables and the row-key
// indexes, and returns it open (list connect string). DbError when the file exists.
std::unique_ptr<Database> CreateUpdateInfoDatabase(const Workspace &workspace, const QString &path);

// Gives the four tables their row-key indexes when they lack them (a database made by
// another tool): T000_* on (L010, A014, A013), T001_* on (L010, A000), so that the
// per-row lookups of a collection never scan a table. One transaction; DbError when a
// table is missing or the file cannot be written.
void EnsureUpdateInfoIndexes(Database &db);

}  // namespace qvn
