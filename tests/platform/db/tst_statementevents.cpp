// Events that run while a long statement is inside SQLite (the cancel flag's progress
// handler lets them run) must not use the same connection: SQLite forbids it from the
// handler. A call from there is refused with DbError; the batching timer's commit waits
// until the statement has returned. Against real database files.
#include "common/batchedwrites.h"
#include "platform/db/database.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace qvn;

namespace {

// Rows a statement walks for about half a second or more: long enough for the progress
// handler to let events run several times (every 50 ms).
constexpr int kLongRows = 1'000'000;
const QString kCounting = QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                         "WHERE x < %1) ")
                              .arg(kLongRows);

// A new database file with an empty table t(a) and an empty table big(x).
std::unique_ptr<Database> makeDatabase(const QString &path)
{
    auto db = Database::create(Workspace{}, path, QString());
    db->execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    db->execute(QStringLiteral("CREATE TABLE big (x INTEGER)"));
    return db;
}

qlonglong countOf(Database &db, const QString &table)
{
    auto rs = db.openRecordset(QStringLiteral("SELECT count(*) AS n FROM %1").arg(table));
    return rs->field(QStringLiteral("n")).toLongLong();
}

}  // namespace

class TstStatementEvents : public QObject
{
    Q_OBJECT

private slots:
    // The batching timer becomes due while a long statement of the same database runs:
    // it does not commit from inside the statement (SQLite refuses a commit beside a
    // running write, and a commit beside a running read would end the batch in the middle
    // of it); the commit follows once the statement has returned, and nothing is lost.
    void batchCommitWaitsForStatement_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::addRow("reading statement") << false;
        QTest::addRow("writing statement") << true;
    }
    void batchCommitWaitsForStatement()
    {
        QFETCH(bool, writing);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.mdb"));
        auto db = makeDatabase(path);
        qint16 cancel = 0;
        db->setCancelFlag(&cancel);

        BatchedWrites batch(*db);
        batch.beforeWrite();
        db->execute(QStringLiteral("INSERT INTO t (a) VALUES (1)"));
        // The batch's timer is due; it can fire only when events run, inside the statement.
        QThread::msleep(1100);

        bool sawEvents = false;
        bool runningSeen = false;
        QTimer probe;
        probe.setSingleShot(true);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            sawEvents = true;
            runningSeen = db->statementRunning();
        });
        probe.start(0);

        QElapsedTimer took;
        took.start();
        qlonglong result = 0;
        try {
            if (writing) {
                db->execute(kCounting + QStringLiteral("INSERT INTO big (x) SELECT x FROM c"));
                result = kLongRows;
            } else {
                auto rs = db->openRecordset(kCounting + QStringLiteral("SELECT count(*) AS n FROM c"));
                result = rs->field(QStringLiteral("n")).toLongLong();
            }
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY2(took.elapsed() >= 150, "the statement was too short to let events run");
        QVERIFY(sawEvents);
        QCOMPARE(result, qlonglong(kLongRows));
        // Still the batch's one transaction: nothing was committed inside the statement.
        QVERIFY(db->inTransaction());
        QVERIFY(runningSeen);
        QVERIFY(!db->statementRunning());

        // The timer tries again once the run yields; the row's end finds no kept failure.
        QTRY_VERIFY_WITH_TIMEOUT(!db->inTransaction(), 3000);
        try {
            batch.rowDone();
            batch.flush();
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.message()));
        }

        auto other = Database::open(Workspace{}, path, false, true, QString());
        QCOMPARE(countOf(*other, QStringLiteral("t")), 1);
        QCOMPARE(countOf(*other, QStringLiteral("big")), writing ? qlonglong(kLongRows) : 0);
    }

    // Any call on the database from an event run inside one of its statements is refused
    // before it reaches the engine; the statement itself goes on to its end, and the same
    // call works again afterwards.
    void callInsideStatementRefused_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addRow("read") << "read";
        QTest::addRow("write") << "write";
        QTest::addRow("begin") << "begin";
        QTest::addRow("edit row") << "edit";
        QTest::addRow("close") << "close";
    }
    void callInsideStatementRefused()
    {
        QFETCH(QString, call);
        QTemporaryDir dir;
        auto db = makeDatabase(dir.filePath(QStringLiteral("list.mdb")));
        db->execute(QStringLiteral("INSERT INTO t (a) VALUES (1)"));
        auto row = db->openRecordset(QStringLiteral("SELECT a FROM t"));
        qint16 cancel = 0;
        db->setCancelFlag(&cancel);

        const std::function<void()> calls[] = {
            [&] { db->openRecordset(QStringLiteral("SELECT a FROM t")); },
            [&] { db->execute(QStringLiteral("INSERT INTO t (a) VALUES (2)")); },
            [&] { db->beginTrans(); },
            [&] {
                row->edit();
                row->setField(QStringLiteral("a"), 5);
                row->update();
            },
            [&] { db->close(); },
        };
        const QStringList names = {"read", "write", "begin", "edit", "close"};
        const std::function<void()> &theCall = calls[names.indexOf(call)];

        bool fired = false;
        QString refused;
        QTimer inside;
        inside.setSingleShot(true);
        QObject::connect(&inside, &QTimer::timeout, [&] {
            fired = true;
            try {
                theCall();
            } catch (const DbError &e) {
                refused = e.message();
            }
        });
        inside.start(0);

        qlonglong n = 0;
        try {
            auto rs = db->openRecordset(kCounting + QStringLiteral("SELECT count(*) AS n FROM c"));
            n = rs->field(QStringLiteral("n")).toLongLong();
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY(fired);
        QVERIFY2(refused.contains(QStringLiteral("while one of its statements is running")), qPrintable(refused));
        QCOMPARE(n, qlonglong(kLongRows));

        // Nothing changed inside, and the database is usable as before.
        QVERIFY(db->isOpen());
        QVERIFY(!db->inTransaction());
        QCOMPARE(countOf(*db, QStringLiteral("t")), 1);
        row->cancelUpdate();
        try {
            theCall();
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.message()));
        }
        if (call == u"close") {
            QVERIFY(!db->isOpen());
            return;
        }
        QCOMPARE(db->inTransaction(), call == u"begin");
        QCOMPARE(countOf(*db, QStringLiteral("t")), call == u"write" ? 2 : 1);
        if (call == u"edit")
            QCOMPARE(countOf(*db, QStringLiteral("t WHERE a = 5")), 1);
    }
};

QTEST_GUILESS_MAIN(TstStatementEvents)
#include "tst_statementevents.moc"
