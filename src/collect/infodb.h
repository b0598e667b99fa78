#pragma once
#include "platform/db/database.h"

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

// Where the update-information database of an installation is: qvn.conf's [inhouse]
// update_info_db when it is set (a PostgreSQL URL, or a file that must exist); else under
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

// Creates a new update-information database (a file, or an empty PostgreSQL database)
// with its four tables and the row-key indexes, and returns it open (list connect
// string). DbError when the file exists or the database holds tables.
std::unique_ptr<Database> CreateUpdateInfoDatabase(const Workspace &workspace, const QString &target);

// The row key of each table, as the unique index "<table>_key" holds it: T000_* rows are
// keyed by (L010, A014, A013), T001_* rows by (L010, A000). A NULL key column is a value
// of its own there (distinct from every text, the empty text included), as the lookups of
// the collection have always compared keys ("IS"), so that two rows with the same NULL
// key are refused like any other pair.
QString RowKeyColumns(const QString &table);
// The statement that makes a table's unique row key, as EnsureUpdateInfoIndexes runs it.
QString RowKeyIndexText(const QString &table);
// Those statements for every table of the collection: the indexes over expressions that a
// copy of an update-information database may carry over.
QStringList RowKeyIndexTexts();  // "L010, coalesce(A014, ''), (A014 IS NULL), ..."

// What EnsureUpdateInfoIndexes found: the tables whose rows already repeat a row key
// (written by another tool or by an older collection racing with itself). Those keep a
// plain index on their key columns, and the collection looks each row up before it adds
// or edits it, as before; nothing is deleted to make the key unique.
struct UpdateInfoKeys
{
    QStringList duplicated;
    bool unique(const QString &table) const { return !duplicated.contains(table); }
};

// Gives the four tables their unique row-key indexes "<table>_key" when they lack them (a
// database made by another tool, or before the keys were unique): the plain index of that
// name is replaced by the unique one, all in one transaction. A table whose rows repeat a
// key keeps (or gets) the plain index and is named in the result. DbError when a table is
// missing or the database cannot be written (another process holds the file).
UpdateInfoKeys EnsureUpdateInfoIndexes(Database &db);

}  // namespace qvn
