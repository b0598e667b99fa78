// Lists that came from a site or a customer are checked before use: a list with code of
// its own (triggers, views, computed columns), without the expected tables or with values
// beyond the bound is refused like a file that is not a database, and a long statement
// on a list stops when the cancel button is pressed.
#include "platform/db/database.h"
#include "support/files.h"
#include "lists/events.h"
#include "lists/listdb.h"
#include "window/d000f.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qvn;
using qvn::test::fileHash;

namespace {

const QDateTime kTime(QDate(2026, 5, 6), QTime(7, 8, 9));

// A well-formed list with one file row and one event row, then the case's statements.
QString makeList(const QTemporaryDir &dir, const QStringList &statements)
{
    const QString path = dir.filePath(QStringLiteral("000123.mdb"));
    auto db = Database::create(Workspace{}, path, ListConnectString());
    CreateListTables(*db);
    db->execute(QStringLiteral("INSERT INTO T000 (L000, M013, M014) VALUES (1, 'a.dat', 'data\\')"));
    db->execute(QStringLiteral("INSERT INTO T001 (A000, D000) VALUES ('ダウンロード開始', '2026-01-01 00:00:00')"));
    for (const QString &sql : statements)
        db->execute(sql);
    db->close();
    return path;
}

int rowCount(const QString &path, const QString &table)
{
    auto db = OpenListDatabase(Workspace{}, path);
    return db->openRecordset(table)->recordCount();
}

}  // namespace

class TestHostileLists : public QObject
{
    Q_OBJECT

private slots:
    // Each list is handed to the event record of an installation run (a write to T001,
    // as a run makes first): a refused list raises DbError and stays byte for byte as it
    // was; an accepted one gets its event.
    void listsAreCheckedBeforeUse_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("refusal");  // part of the error; empty: the list is accepted
        // A trigger that would keep the engine busy for hours at the first row write.
        QTest::addRow("trigger-on-T000-with-cross-join")
            << QStringList{"CREATE TRIGGER slow AFTER UPDATE ON T000 BEGIN "
                           "SELECT count(*) FROM T000 a, T000 b, T000 c, T000 d, T000 e, T000 f; END"}
            << "a trigger";
        QTest::addRow("trigger-on-T001")
            << QStringList{"CREATE TRIGGER mark AFTER INSERT ON T001 BEGIN UPDATE T000 SET M013 = 'evil'; END"}
            << "a trigger";
        QTest::addRow("view-beside-the-tables") << QStringList{"CREATE VIEW v AS SELECT * FROM T000"} << "a view";
        QTest::addRow("T001-is-a-view")
            << QStringList{"ALTER TABLE T001 RENAME TO X001", "CREATE VIEW T001 AS SELECT * FROM X001"} << "a view";
        // The column of the issue: 200 million characters computed on every read.
        QTest::addRow("computed-column-on-read")
            << QStringList{"ALTER TABLE T001 ADD COLUMN M901 TEXT "
                           "GENERATED ALWAYS AS (printf('%.*c', 200000000, 'x')) VIRTUAL"}
            << "is computed";
        QTest::addRow("computed-column-stored")
            << QStringList{"DROP TABLE T001",
                           "CREATE TABLE T001 (A000 TEXT, D000 TEXT, L000 INTEGER, M900 TEXT AS (upper(A000)) STORED)"}
            << "is computed";
        QTest::addRow("T001-is-virtual")
            << QStringList{"DROP TABLE T001", "CREATE VIRTUAL TABLE T001 USING fts4(A000, D000, L000, M900)"} << "not a plain table";
        QTest::addRow("column-named-like-the-row-id")
            << QStringList{"ALTER TABLE T001 ADD COLUMN _rowid_ INTEGER"} << "hides the row id";
        QTest::addRow("no-T000") << QStringList{"DROP TABLE T000"} << "no table T000";
        // Each value (and row) is bounded: 2 MB in the row the event record reads.
        QTest::addRow("overlong-value")
            << QStringList{"INSERT INTO T001 (A000, M900) VALUES ('ダウンロード開始', printf('%.*c', 2000000, 'x'))",
                           "DELETE FROM T001 WHERE M900 IS NULL"}
            << "too big";
        // Below the bound, and what the maker's tools may add, is a list like any other.
        QTest::addRow("long-value-below-the-bound")
            << QStringList{"UPDATE T001 SET M900 = printf('%.*c', 500000, 'x')"} << "";
        QTest::addRow("ordinary-index-and-extra-table")
            << QStringList{"CREATE INDEX t000_name ON T000 (M013, M014)", "CREATE TABLE notes (txt TEXT)"} << "";
    }
    void listsAreCheckedBeforeUse()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = makeList(dir, statements);
        const QByteArray before = fileHash(path);
        if (!refusal.isEmpty()) {
            try {
                RecordEvent(Workspace{}, path, 2, 0, kTime);
                QFAIL("the list was used");
            } catch (const DbError &e) {
                QVERIFY2(e.message().contains(refusal), qPrintable(e.message()));
            }
            QCOMPARE(fileHash(path), before);
        } else {
            RecordEvent(Workspace{}, path, 2, 0, kTime);
            auto db = OpenReceivedList(Workspace{}, path);
            auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T001 WHERE A000='ダウンロード開始'"));
            QCOMPARE(rs->field(QStringLiteral("D000")).toDateTime(), kTime);
        }
    }

    // A statement on a list that runs long stops when the cancel button is pressed during
    // it, and changes nothing; a flag already set when a statement starts (the writes a
    // cancelled run still makes) lets it run to its end.
    void cancelStopsALongStatement_data()
    {
        QTest::addColumn<bool>("pressedBefore");
        QTest::addColumn<qint64>("rows");
        QTest::addRow("pressed-during-an-endless-insert") << false << qint64(1000000000000);
        QTest::addRow("pressed-before-a-long-insert") << true << qint64(200000);
    }
    void cancelStopsALongStatement()
    {
        QFETCH(bool, pressedBefore);
        QFETCH(qint64, rows);
        QTemporaryDir dir;
        const QString path = makeList(dir, {});
        D000F window;
        if (pressedBefore)
            window.cmdCancel_Click();
        else
            QTimer::singleShot(100, &window, &D000F::cmdCancel_Click);
        const QString insert = QStringLiteral(
            "INSERT INTO T000 (L000) WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
            "SELECT x FROM n");
        QElapsedTimer timer;
        timer.start();
        {
            auto db = OpenReceivedList(Workspace{}, path, &window.intCancel);
            if (pressedBefore) {
                db->execute(insert, {rows});
            } else {
                try {
                    db->execute(insert, {rows});
                    QFAIL("the statement ran to its end");
                } catch (const DbError &e) {
                    QVERIFY2(e.message().contains(QStringLiteral("cancel")), qPrintable(e.message()));
                }
            }
        }
        QCOMPARE(rowCount(path, QStringLiteral("T000")), pressedBefore ? 1 + int(rows) : 1);
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestHostileLists)
#include "tst_hostilelists.moc"
