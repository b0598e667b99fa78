#include "lists/events.h"

#include "lists/listdb.h"

namespace qvn {

namespace {

// One event row: edit the first row named so, or add it.
void writeEvent(Database &db, const QString &select, const QString &name, const char *column,
                const QVariant &value)
{
    auto rs = db.openRecordset(select);
    if (rs->eof()) {
        rs->addNew();
        rs->setField(QStringLiteral("A000"), name);
    } else {
        rs->edit();
    }
    rs->setField(QString::fromLatin1(column), value);
    rs->update();
    rs->close();
}

}  // namespace

void RecordEvent(const Workspace &workspace, const QString &listPath, qint16 type, qint32 number, const QDateTime &time)
{
    auto db = OpenReceivedList(workspace, listPath);
    if (type >= 0 && type <= 3) {
        Transaction t(*db);
        switch (type) {
        case 0:
            writeEvent(*db, QStringLiteral("SELECT * FROM T001 WHERE A000='チェック開始'"),
                       QStringLiteral("チェック開始"), "D000", time);
            break;
        case 1:
            writeEvent(*db, QStringLiteral("SELECT * FROM T001 WHERE A000='速度'"),
                       QStringLiteral("速度"), "L000", number);
            writeEvent(*db, QStringLiteral("SELECT * FROM T001 WHERE A000='チェック終了'"),
                       QStringLiteral("チェック終了"), "D000", time);
            break;
        case 2:
            writeEvent(*db, QStringLiteral("SELECT * FROM T001 WHERE A000='ダウンロード開始'"),
                       QStringLiteral("ダウンロード開始"), "D000", time);
            break;
        case 3:
            writeEvent(*db, QStringLiteral("SELECT * FROM T001 WHERE A000='ダウンロード終了'"),
                       QStringLiteral("ダウンロード終了"), "D000", time);
            break;
        }
        t.commit();
    }
    db->close();
}

}  // namespace qvn
