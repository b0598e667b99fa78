#pragma once
#include "platform/db/database.h"

#include <QString>
#include <QStringList>

namespace qvn {

// The shape of a list database, and of the update-information database the collection
// fills from lists, in one place. Every column is named by a letter and three digits;
// the letter gives what the column holds (base/columnletter.h).

// ---- a list database: tables T000 and T001 ----

// T000, one row a file, in table order: L000 the row number; M010 the connection text
// (scrambled), M011 the remote root, M012 the remote folder, M013 the file name, M014 the
// local folder; D000 the file's date, D001 and D002 dates the runs write; L001 the size,
// L002 the local copy's size; I000 and I001 the row's states; M900 a note.
const QStringList &ListFileColumns();
// The T000 columns but the row number L000: what a file row carries, so what a merge
// copies into a row it numbers afresh.
const QStringList &ListFileDataColumns();
// T001, one row an event, in table order: A000 the event's name, D000 its time, L000 its
// number, M900 a note.
const QStringList &ListEventColumns();

// The events a list records in T001, each in a row of its own named by A000.
enum class ListEvent { CheckStart, Speed, CheckEnd, DownloadStart, DownloadEnd };
// The stored name of an event ("チェック開始", "速度", "チェック終了", "ダウンロード開始",
// "ダウンロード終了").
QString ListEventName(ListEvent event);
// The query that selects an event's rows: SELECT * FROM T001 WHERE A000='<name>'.
QString ListEventQuery(ListEvent event);

// ---- the update-information database: per list kind, T000_<kind> and T001_<kind> ----

// The T000 columns the collection copies under their own names: all but L000, and M013
// and M014, which it keeps as A013 and A014 (cut to their first 255 characters).
const QStringList &CollectedFileColumns();
// T000_QV and T000_dload in table order: L010 the program number, A013 the file name,
// A014 the local folder, then CollectedFileColumns().
const QStringList &InfoFileColumns();
// T001_QV and T001_dload in table order: L010 the program number, then ListEventColumns().
const QStringList &InfoEventColumns();

// ---- the workspace and the connect string ----

// The workgroup file every installation holds in its program folder: "qvsys.mdw", and
// its path <folder>/qvsys.mdw.
QString WorkgroupFileName();
QString WorkgroupFile(const QString &programFolder);
// The workspace the runs open their databases in: the program's own user and password,
// with the given workgroup file.
Workspace DatabaseWorkspace(const QString &workgroupFile);
// The connect string every list database and the update-information database are
// opened with.
QString ListConnectString();

}  // namespace qvn
