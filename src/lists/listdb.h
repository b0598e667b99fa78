#pragma once
#include <optional>
#include "platform/db/database.h"
#include "lists/listschema.h"

#include <QString>
#include <memory>

namespace qvn {

// Opens a database the program keeps for itself (the update-information database, the
// in-house master database, a list the maker's tools or tests just made) in a workspace:
// shared, writable, with the list connect string.
std::unique_ptr<Database> OpenListDatabase(const Workspace &workspace, const QString &path);

// Opens a list that came from outside (fetched from a site, collected from a customer,
// or the installation's list, which came from a site too) like OpenListDatabase, but
// only after it has passed the checks for received files (platform/db/database.h): tables
// T000 and T001, plain tables only, no trigger, view or computed column, bounded
// values. A list that fails them raises DbError, as a file that is not a database does.
// With a cancel flag (the window's intCancel), setting it stops a long statement.
std::unique_ptr<Database> OpenReceivedList(const Workspace &workspace, const QString &path,
                                           const qint16 *cancel = nullptr);

// Table creation for the maker's tools, the demo and the tests, with the columns of
// update/listschema.h. A column is declared INTEGER when its letter gives an integer
// (L, I), TEXT otherwise (M, A, and D: a date held as text).
void CreateListTables(Database &db);        // T000 (file list) and T001 (events)
void CreateCollectionTables(Database &db);  // T000_QV, T001_QV, T000_dload, T001_dload

// The CD configuration table of one published site and path: "T_CD構成ファイル_" + host
// with "." turned into "_" and "-" removed + "_" + path with "/" turned into "_".
// The host and path come from a redirection file or a command line, so the part made
// from them may hold only ASCII letters, digits, "_", "-" and "." (no "--"): anything
// else (a quote, a blank, a parenthesis, a ";") gives nullopt, and the caller refuses
// the name.
std::optional<QString> CdConfigTableName(const QString &host, const QString &path);
// Creates the table, with an index on its file names for the publishing run's status writes.
void CreateCdConfigTable(Database &db, const QString &tableName);

}  // namespace qvn
