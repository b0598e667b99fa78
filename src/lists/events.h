#pragma once
#include <QDateTime>
#include <QString>

namespace qvn {

struct Workspace;

// Writes one event into table T001 of a list database, creating the event's row on
// first use and overwriting it afterwards:
//   0: "チェック開始" D000 = time
//   1: "速度" L000 = number, then "チェック終了" D000 = time
//   2: "ダウンロード開始" D000 = time
//   3: "ダウンロード終了" D000 = time
// any other type writes nothing. The rows of one call are written in one transaction.
// Database errors (DbError) are not caught.
void RecordEvent(const Workspace &workspace, const QString &listPath, qint16 type, qint32 number, const QDateTime &time);

}  // namespace qvn
