/*
 * Records check and download events in a received list database. RecordEvent opens the list and,
 * for types 0 to 3, writes one or two event rows through writeEvent inside a single transaction,
 * then closes the database. Any other type only opens and closes it.
 */
#include "lists/events.h"

#include "lists/listdb.h"
#include "lists/listschema.h"

namespace qvn {

namespace {

// One event row: edit the first row named so, or add it.
void writeEvent(Database &db, ListEvent event, const char *column, const QVariant &value)
{
    auto rs = db.openRecordset(ListEventQuery(event));
    // Only the first row the query returns is edited; a new row is added only when the query finds
    // none.
    if (rs->eof()) {
        rs->addNew();
        rs->setField(QStringLiteral("A000"), ListEventName(event));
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
            writeEvent(*db, ListEvent::CheckStart, "D000", time);
            break;
        case 1:
            writeEvent(*db, ListEvent::Speed, "L000", number);
            writeEvent(*db, ListEvent::CheckEnd, "D000", time);
            break;
        case 2:
            writeEvent(*db, ListEvent::DownloadStart, "D000", time);
            break;
        case 3:
            writeEvent(*db, ListEvent::DownloadEnd, "D000", time);
            break;
        }
        t.commit();
    }
    db->close();
}

}  // namespace qvn
