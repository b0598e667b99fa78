/*
 * Builds a large list database for size tests. The event rows go in one transaction; then T000
 * rows are generated 20000 at a time by a recursive query inside the database engine itself, until
 * the file reaches the requested size.
 */
#include "support/largelist.h"

#include "lists/listdb.h"
#include "lists/listschema.h"
#include "platform/db/database.h"

#include <QFileInfo>

namespace qvn::test {

qint64 WriteLargeList(const QString &path, qint64 bytes, QString *error)
{
    constexpr qint64 kRowsPerStep = 20000;
    try {
        auto db = Database::create(Workspace{}, path, ListConnectString());
        CreateListTables(*db);
        // Turning off synchronous writes keeps each step's commit from waiting on the disk.
        db->execute(QStringLiteral("PRAGMA synchronous=OFF"));
        {
            Transaction t(*db);
            const ListEvent events[] = {ListEvent::CheckStart, ListEvent::Speed, ListEvent::CheckEnd,
                                        ListEvent::DownloadStart, ListEvent::DownloadEnd};
            for (const ListEvent e : events)
                db->execute(QStringLiteral("INSERT INTO T001 (A000, D000, L000) VALUES (?, ?, ?)"),
                            {ListEventName(e), QStringLiteral("2026-12-07 09:00:00"), e == ListEvent::Speed ? 120000 : 0});
            t.commit();
        }
        qint64 rows = 0;
        // Size is checked only between steps, so the row count is a multiple of 20000 and the file
        // may exceed bytes by up to one step. A bytes no larger than the fresh file adds no rows
        // and returns 0.
        while (QFileInfo(path).size() < bytes) {
            Transaction t(*db);
            // A step covers keys rows+1 to rows+20000, for example 20001 to 40000 in the second
            // step. Taking i % 7 spreads rows over seven sub-folders, and both sizes are 1000
            // times the key.
            db->execute(QStringLiteral(
                            "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                            "INSERT INTO T000 (L000, M010, M011, M012, M013, M014, D000, D001, L001, L002, I000, I001) "
                            "SELECT i, '0093FF9A0090FF9A009AFF9A00ABFF9A00FEFF9A', 'www/dload/', "
                            "'prog/sub' || (i % 7) || '/', printf('file%08d.dat', i), 'data\\sub' || (i % 7) || '\\', "
                            "'2026-12-07 09:00:00', '2026-12-07 09:30:00', 1000 * i, 1000 * i, 0, 2 FROM n"),
                        {rows + 1, rows + kRowsPerStep});
            t.commit();
            rows += kRowsPerStep;
        }
        db->close();
        return rows;
    } catch (const DbError &e) {
        if (error)
            *error = e.message();
        return -1;
    }
}

}  // namespace qvn::test
