// Event records in T001 of a list database.
#include "platform/db/database.h"
#include "support/files.h"
#include "lists/events.h"
#include "lists/listdb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using qvn::test::fileHash;

namespace {

// One T001 row as the tests see it: name from A000, date from D000, number from L000. Date and
// number stay QVariant so that a null column can be told apart from a real value.
struct EventRow
{
    QString name;
    QVariant date;
    QVariant number;
    // The numbers are compared through toLongLong, so an integer read back in another variant type
    // still equals the expected int. Nullness is compared as well, because a null number also
    // gives 0 from toLongLong and would otherwise equal a stored 0.
    bool operator==(const EventRow &o) const
    {
        return name == o.name && date == o.date && number.toLongLong() == o.number.toLongLong()
            && number.isNull() == o.number.isNull();
    }
};

// QTest calls this overload to print EventRow values when a QCOMPARE fails, and frees the result
// with delete[], which is why the text is handed over through qstrdup. A null number prints as
// "null" so it differs from 0.
char *toString(const EventRow &r)
{
    return qstrdup(qPrintable(QStringLiteral("(%1, %2, %3)")
                                  .arg(r.name, r.date.toDateTime().toString(Qt::ISODate),
                                       r.number.isNull() ? QStringLiteral("null") : r.number.toString())));
}

// Walks T001 from its first row until eof and keeps the recordset's order. The test compares whole
// lists, so both the order and the count of rows matter.
QList<EventRow> readEvents(const QString &path)
{
    QList<EventRow> rows;
    auto db = OpenListDatabase(Workspace{}, path);
    for (auto rs = db->openRecordset(QStringLiteral("T001")); !rs->eof(); rs->moveNext())
        rows << EventRow{rs->field(QStringLiteral("A000")).toString(), rs->field(QStringLiteral("D000")),
                         rs->field(QStringLiteral("L000"))};
    return rows;
}

// t1 only dates rows that exist before the call. t2 is the time given to RecordEvent, so any row
// dated t2 afterwards was written by that call.
const QDateTime t1(QDate(2026, 12, 7), QTime(9, 0, 0));
const QDateTime t2(QDate(2026, 12, 7), QTime(9, 5, 30));

}  // namespace

// Lets QList<EventRow> serve as a column type in the QTest data tables below.
Q_DECLARE_METATYPE(EventRow)

class TestEvents : public QObject
{
    Q_OBJECT
private slots:
    void record_data();
    void record();
    void badListChangesNothing_data();
    void badListChangesNothing();
};

// Each row gives the T001 contents before the call, the type and number passed to RecordEvent, and
// the exact contents expected after it. For example, type 1 on an empty table must give a speed
// row holding 12345 and an end row dated t2.
void TestEvents::record_data()
{
    QTest::addColumn<QList<EventRow>>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("number");
    QTest::addColumn<QList<EventRow>>("after");
    // A null QVariant, used for the date or number columns that must stay null.
    const QVariant none;
    const QString start = QStringLiteral("チェック開始"), speed = QStringLiteral("速度"),
                  end = QStringLiteral("チェック終了"), dlStart = QStringLiteral("ダウンロード開始"),
                  dlEnd = QStringLiteral("ダウンロード終了");
    QTest::addRow("type 1 on empty table")
        << QList<EventRow>{} << 1 << 12345
        << QList<EventRow>{{speed, none, 12345}, {end, t2, none}};
    // The existing start row is re-dated from t1 to t2 in place; a second start row must not
    // appear.
    QTest::addRow("type 0 again keeps one row")
        << QList<EventRow>{{start, t1, none}} << 0 << 0 << QList<EventRow>{{start, t2, none}};
    // The speed row holding 5 is overwritten with 10000000, not joined by a second speed row, and
    // the end row is added.
    QTest::addRow("nothing measured")
        << QList<EventRow>{{speed, none, 5}} << 1 << 10000000
        << QList<EventRow>{{speed, none, 10000000}, {end, t2, none}};
    QTest::addRow("type 2") << QList<EventRow>{{start, t1, none}} << 2 << 0
                            << QList<EventRow>{{start, t1, none}, {dlStart, t2, none}};
    // Of two identical dlEnd rows, only the first in table order moves to t2.
    QTest::addRow("type 3 edits only the first of two")
        << QList<EventRow>{{dlEnd, t1, none}, {dlEnd, t1, none}} << 3 << 0
        << QList<EventRow>{{dlEnd, t2, none}, {dlEnd, t1, none}};
    // Types 4 and -1 must leave the table exactly as it was.
    QTest::addRow("unknown type") << QList<EventRow>{{start, t1, none}} << 4 << 0
                                  << QList<EventRow>{{start, t1, none}};
    QTest::addRow("negative type") << QList<EventRow>{} << -1 << 0 << QList<EventRow>{};
}

// Builds a fresh list with the "before" rows, one addNew/setField/update cycle per row, then
// records the event and compares the result with "after".
void TestEvents::record()
{
    QFETCH(QList<EventRow>, before);
    QFETCH(int, type);
    QFETCH(int, number);
    QFETCH(QList<EventRow>, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("000123new.mdb"));
    {
        auto db = Database::create(Workspace{}, path, ListConnectString());
        CreateListTables(*db);
        auto rs = db->openRecordset(QStringLiteral("T001"));
        for (const auto &r : before) {
            rs->addNew();
            rs->setField(QStringLiteral("A000"), r.name);
            rs->setField(QStringLiteral("D000"), r.date);
            rs->setField(QStringLiteral("L000"), r.number);
            rs->update();
        }
    }
    // -1 survives the narrowing to qint16 unchanged, so the negative-type row really passes a
    // negative value.
    RecordEvent(Workspace{}, path, qint16(type), number, t2);
    QCOMPARE(readEvents(path), after);
}

void TestEvents::badListChangesNothing_data()
{
    QTest::addColumn<QString>("t001");  // how T001 is declared; empty: no T001 at all
    QTest::addRow("no T001") << QString();
    // "速度" can be written, "チェック終了" cannot: the first write must not stay.
    QTest::addRow("T001 without D000") << "CREATE TABLE T001 (A000 TEXT, L000 INTEGER, M900 TEXT)";
}

// The list has T000 and, at most, a malformed T001. RecordEvent with type 1 must throw DbError,
// and the file hash must not change, so no partial write may be left in the file.
void TestEvents::badListChangesNothing()
{
    QFETCH(QString, t001);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("000123.mdb"));
    {
        auto db = Database::create(Workspace{}, path, ListConnectString());
        db->execute(QStringLiteral("CREATE TABLE T000 (L000 INTEGER)"));
        if (!t001.isEmpty())
            db->execute(t001);
    }
    const QByteArray before = fileHash(path);
    QVERIFY_THROWS_EXCEPTION(DbError, RecordEvent(Workspace{}, path, 1, 500, t2));
    QCOMPARE(fileHash(path), before);
}

QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
