// The recordset layer over SQLite: navigation, field kinds, writes, the system's SQL
// texts (including the grouped query with First), and the errors that must leave the
// file untouched.
#include "common/recordslots.h"
#include "platform/database.h"
#include "support/files.h"
#include "update/listdb.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using qvn::test::fileHash;

namespace {

// The workspace of these tests: a lock held by another connection fails after 100 ms
// instead of the default 5 seconds.
Workspace testWorkspace()
{
    Workspace w;
    w.busyTimeoutMs = 100;
    return w;
}
// Shared by every test, so each open made through the layer gives up on a lock held by another
// connection after 100 ms; lockedFile relies on this to fail quickly instead of stalling.
const Workspace kWs = testWorkspace();

// A list with three file rows, in L000 order 2, 1, 3 on disk.
QString makeList(const QTemporaryDir &dir, const QString &name = QStringLiteral("000123.mdb"))
{
    // The name may carry a subfolder, as fileNames passes, and that folder must already exist
    // because only the file is created here.
    const QString path = dir.filePath(name);
    auto db = Database::create(kWs, path, ListConnectString());
    CreateListTables(*db);
    auto rs = db->openRecordset(QStringLiteral("T000"));
    // The rows are written in L000 order 2, 1, 3, so a plain table read returns them in that
    // order. L001 is 1000 times L000, giving 2000, 1000 and 3000, and I000 is 3 on each row.
    const struct { int l000; const char *m013; const char *m014; } rows[] = {
        {2, "b.dat", "data\\"}, {1, "list.txt", "\\"}, {3, "it's.dat", "o'brien\\"}};
    for (const auto &r : rows) {
        rs->addNew();
        rs->setField(QStringLiteral("L000"), r.l000);
        rs->setField(QStringLiteral("M013"), QString::fromUtf8(r.m013));
        rs->setField(QStringLiteral("M014"), QString::fromUtf8(r.m014));
        rs->setField(QStringLiteral("L001"), 1000 * r.l000);
        rs->setField(QStringLiteral("I000"), 3);
        rs->update();
    }
    // Closing releases the file before callers reopen it, read it raw or hash it.
    db->close();
    return path;
}

// Reads the first column of the first row through a plain Qt SQLite connection, bypassing the
// layer under test; it returns an invalid QVariant if the open fails, the statement fails or no
// row comes back.
QVariant rawValue(const QString &path, const QString &sql)
{
    QVariant v;
    {
        // The handle and the query live in this inner scope so both are destroyed before
        // removeDatabase; otherwise Qt reports the connection as still in use.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                v = q.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return v;
}

}  // namespace

// Each slot with a _data partner runs once per row that partner adds, fetching its columns by name
// with QFETCH.
class TestDatabase : public QObject
{
    Q_OBJECT
private slots:

    void fileNames_data();
    void fileNames();
    void navigation_data();
    void navigation();
    void emptyRecordset();
    void fieldKindsRoundTrip();
    void writeChecks_data();
    void writeChecks();
    void apostropheBound();
    void addEditDelete();
    void transactionRollsBack();
    void manyDistinctTexts();
    void collectionTables_data();
    void collectionTables();
    void groupedFirstQuery();
    void statusQueryEditsEveryRow();
    void openErrors_data();
    void openErrors();
    void missingTableOrColumn();
    void readOnlyOpen();
    void lockedFile();
    void moveToFirstRowSlots_data();
    void moveToFirstRowSlots();
};

// The names mix non-ASCII text with characters that carry meaning in a SQLite URI (space, '#',
// '%41', '?', '&' and a "mode=ro" fragment); unescaped, they would change which file is opened or
// how it is opened.
void TestDatabase::fileNames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addRow("japanese") << "サポート課" << "更新情報.MDB";
    QTest::addRow("uri characters") << "a b#c" << "x%41?y&mode=ro.mdb";
}

void TestDatabase::fileNames()
{
    // The file is named through a URI; what is opened must be the very file named.
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(folder));
    const QString path = dir.filePath(folder + u'/' + name);
    makeList(dir, folder + u'/' + name);
    // Exactly one file, with the full name, must exist in the folder, so a truncated or decoded
    // variant of the name would show up here.
    QCOMPARE(QDir(dir.path() + u'/' + folder).entryList(QDir::Files), QStringList{name});
    auto db = OpenListDatabase(kWs, path);
    QCOMPARE(db->openRecordset(QStringLiteral("T000"))->recordCount(), 3);
    auto rs = db->openRecordset(QStringLiteral("T000"));
    // The first row in table order is L000=2, and the raw read below confirms the write reached
    // the very file that was named.
    rs->edit();
    rs->setField(QStringLiteral("L002"), 9);
    rs->update();
    db->close();
    QCOMPARE(rawValue(path, QStringLiteral("SELECT L002 FROM T000 WHERE L000=2")).toInt(), 9);
}

// The "table" row expects insertion order, and the two filtered rows show that a trailing
// semicolon is accepted and that a statement matching nothing yields an empty recordset.
void TestDatabase::navigation_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<int>>("l000s");
    QTest::addRow("table") << "T000" << QList<int>{2, 1, 3};
    QTest::addRow("ordered") << "SELECT * FROM T000 Order by L000" << QList<int>{1, 2, 3};
    QTest::addRow("list rows") << "SELECT * FROM T000 WHERE M013='list.txt';" << QList<int>{1};
    QTest::addRow("no match") << "SELECT * FROM T000 WHERE M013='none';" << QList<int>{};
}

void TestDatabase::navigation()
{
    QFETCH(QString, source);
    QFETCH(QList<int>, l000s);
    QTemporaryDir dir;
    auto db = OpenListDatabase(kWs, makeList(dir));
    auto rs = db->openRecordset(source);
    QList<int> seen;
    while (!rs->eof()) {
        seen << rs->field(QStringLiteral("l000")).toInt();  // names ignore case
        rs->moveNext();
    }
    QCOMPARE(seen, l000s);
    // recordCount is checked only after the full traversal, and it must equal the number of rows
    // seen.
    QCOMPARE(rs->recordCount(), l000s.size());
    // moveLast and moveFirst are tried only when there are rows, since on an empty recordset they
    // throw, as emptyRecordset checks.
    if (!l000s.isEmpty()) {
        rs->moveLast();
        QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), l000s.last());
        rs->moveFirst();
        QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), l000s.first());
    }
}

// T001 is created empty by CreateListTables. Every navigation call, field read and edit on it must
// throw DbError rather than return a default.
void TestDatabase::emptyRecordset()
{
    QTemporaryDir dir;
    auto db = OpenListDatabase(kWs, makeList(dir));
    auto rs = db->openRecordset(QStringLiteral("T001"));
    QVERIFY(rs->eof());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveFirst());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveLast());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveNext());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->field(QStringLiteral("A000")));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->edit());
}

void TestDatabase::fieldKindsRoundTrip()
{
    QTemporaryDir dir;
    const QString path = makeList(dir);
    const QDateTime when(QDate(2026, 12, 7), QTime(23, 59, 58));
    {
        auto db = OpenListDatabase(kWs, path);
        auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=2"));
        rs->edit();
        rs->setField(QStringLiteral("D001"), when);
        // INT_MIN is spelled as -2147483647 - 1 so the expression stays an int; the literal
        // 2147483648 does not fit in an int, so -2147483648 would not be an int.
        rs->setField(QStringLiteral("L002"), -2147483647 - 1);
        rs->setField(QStringLiteral("I001"), true);  // the program's true is -1
        rs->setField(QStringLiteral("M900"), QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞ済み"));
        // An empty QVariant writes NULL into D002.
        rs->setField(QStringLiteral("D002"), QVariant());
        QCOMPARE(rs->field(QStringLiteral("D001")).toDateTime(), when);  // pending value
        rs->update();
    }
    auto db = OpenListDatabase(kWs, path);
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=2"));
    QCOMPARE(rs->field(QStringLiteral("D001")).toDateTime(), when);
    QCOMPARE(rs->field(QStringLiteral("L002")).toInt(), -2147483647 - 1);
    QCOMPARE(rs->field(QStringLiteral("I001")).toInt(), -1);
    QCOMPARE(rs->field(QStringLiteral("M900")).toString(), QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞ済み"));
    QVERIFY(rs->field(QStringLiteral("D002")).isNull());
    // D000 is never written by makeList, so it reads back as NULL.
    QVERIFY(rs->field(QStringLiteral("D000")).isNull());
    db->close();
    // The raw check pins the stored text to "YYYY-MM-DD HH:MM:SS" with a space, not the value's
    // form after the layer converts it.
    QCOMPARE(rawValue(path, QStringLiteral("SELECT D001 FROM T000 WHERE L000=2")).toString(),
             QStringLiteral("2026-12-07 23:59:58"));
}

// I000 takes 16-bit values (32767 passes, 32768 fails) and L001 takes 32-bit values (2^31 fails).
// Text is parsed only when it is wholly numeric or a date, and the double 2.5 is expected to store
// as 2.
void TestDatabase::writeChecks_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("short max") << "I000" << QVariant(32767) << true;
    QTest::addRow("short overflow") << "I000" << QVariant(32768) << false;
    QTest::addRow("long overflow") << "L001" << QVariant(qint64(2147483648LL)) << false;
    QTest::addRow("long from text") << "L001" << QVariant(QStringLiteral("12")) << true;
    QTest::addRow("long not a number") << "L001" << QVariant(QStringLiteral("12a")) << false;
    QTest::addRow("long half to even") << "L001" << QVariant(2.5) << true;
    QTest::addRow("date from text") << "D000" << QVariant(QStringLiteral("2026-01-02 03:04:05")) << true;
    QTest::addRow("date garbage") << "D000" << QVariant(QStringLiteral("yesterday")) << false;
}

void TestDatabase::writeChecks()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = makeList(dir);
    // The hash taken before the write lets the rejected cases prove that the file is unchanged
    // byte for byte.
    const QByteArray before = fileHash(path);
    auto db = OpenListDatabase(kWs, path);
    auto rs = db->openRecordset(QStringLiteral("T000"));
    // The edited row is the first one in table order, L000=2, which the check below reads back.
    rs->edit();
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(DbError, rs->setField(column, value));
        // cancelUpdate drops the pending edit, so close has nothing to write.
        rs->cancelUpdate();
        db->close();
        QCOMPARE(fileHash(path), before);
        return;
    }
    rs->setField(column, value);
    rs->update();
    auto check = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=2"));
    // Each accepted kind is compared in its own way: the date against the parsed time, the double
    // against its rounded value 2, and the rest as 64-bit integers, so the text "12" must read
    // back as 12.
    if (column == QLatin1String("D000"))
        QCOMPARE(check->field(column).toDateTime(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    else if (value.typeId() == QMetaType::Double)
        QCOMPARE(check->field(column).toInt(), 2);
    else
        QCOMPARE(check->field(column).toLongLong(), value.toLongLong());
}

void TestDatabase::apostropheBound()
{
    QTemporaryDir dir;
    auto db = OpenListDatabase(kWs, makeList(dir));
    // The values are bound as parameters, so the apostrophes and the trailing backslash need no
    // escaping.
    auto rs = db->openRecordset(
        QStringLiteral("SELECT * FROM T000 WHERE M013=? AND M014=?;"),
        {QStringLiteral("it's.dat"), QStringLiteral("o'brien\\")});
    QVERIFY(!rs->eof());
    QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), 3);
    rs->edit();
    rs->setField(QStringLiteral("M900"), QStringLiteral("a'b"));
    rs->update();
    auto again = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE M900=?"), {QStringLiteral("a'b")});
    QCOMPARE(again->recordCount(), 1);
    // The quoted form of the same statement, with the values escaped.
    auto quoted = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE M013='") + SqlQuoted("it's.dat")
                                    + QStringLiteral("' AND M014='") + SqlQuoted("o'brien\\") + QStringLiteral("';"));
    QCOMPARE(quoted->recordCount(), 1);
    QCOMPARE(quoted->field(QStringLiteral("M900")).toString(), QStringLiteral("a'b"));
    // The same value put between quotes unescaped is an invalid statement: a clear error.
    QVERIFY_THROWS_EXCEPTION(DbError,
                             db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE M013='it's.dat';")));
    // A second statement behind the first is refused, not run and not dropped silently.
    QVERIFY_THROWS_EXCEPTION(DbError, db->openRecordset(QStringLiteral("SELECT * FROM T000; DELETE FROM T000")));
    // execute refuses two statements in one text just as openRecordset does.
    QVERIFY_THROWS_EXCEPTION(DbError, db->execute(QStringLiteral("DELETE FROM T001; DELETE FROM T000;")));
    // The count of 3 shows that neither DELETE ran.
    QCOMPARE(db->openRecordset(QStringLiteral("T000"))->recordCount(), 3);
}

void TestDatabase::addEditDelete()
{
    QTemporaryDir dir;
    const QString path = makeList(dir);
    auto db = OpenListDatabase(kWs, path);
    // The ordered source gives rows 1, 2, 3, and the current row is 1 before addNew.
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
    // Added rows join the end; the current row stays.
    rs->addNew();
    rs->setField(QStringLiteral("L000"), 4);
    rs->setField(QStringLiteral("M013"), QStringLiteral("new.dat"));
    rs->update();
    QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), 1);
    QCOMPARE(rs->recordCount(), 4);
    rs->moveNext();
    // The cursor is on row 2 when it is deleted; reading the deleted row throws, and moveNext then
    // lands on row 3.
    rs->deleteRow();
    QVERIFY_THROWS_EXCEPTION(DbError, rs->field(QStringLiteral("L000")));
    rs->moveNext();
    QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), 3);
    QCOMPARE(rs->recordCount(), 3);
    // Update without Edit, or on a column of no table, is refused.
    QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->setField(QStringLiteral("M013"), QStringLiteral("x")));
    db->close();
    // Any call on a recordset after its database is closed throws.
    QVERIFY_THROWS_EXCEPTION(DbError, rs->eof());  // closed with its database

    auto db2 = OpenListDatabase(kWs, path);
    QList<int> left;
    for (auto r = db2->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000")); !r->eof(); r->moveNext())
        left << r->field(QStringLiteral("L000")).toInt();
    // The reopened file holds 1, 3 and 4, so both the added row and the deletion were stored.
    QCOMPARE(left, (QList<int>{1, 3, 4}));
}

void TestDatabase::transactionRollsBack()
{
    QTemporaryDir dir;
    const QString path = makeList(dir);
    const QByteArray before = fileHash(path);
    {
        auto db = OpenListDatabase(kWs, path);
        try {
            // The overflow throws before commit is reached, so the Transaction leaves scope
            // uncommitted; the checks after the catch show that the earlier L002=7 write was
            // undone.
            Transaction t(*db);
            auto rs = db->openRecordset(QStringLiteral("T000"));
            rs->edit();
            rs->setField(QStringLiteral("L002"), 7);
            rs->update();
            rs->moveNext();
            rs->edit();
            rs->setField(QStringLiteral("I000"), 99999);  // fails: the first edit must go too
            rs->update();
            t.commit();
            // Reached only if the 99999 write to the 16-bit column were accepted.
            QFAIL("the overflow was accepted");
        } catch (const DbError &) {
        }
        auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L002=7"));
        QVERIFY(rs->eof());
    }
    // The hash check shows the rolled-back transaction left no trace in the file.
    QCOMPARE(fileHash(path), before);
}

void TestDatabase::manyDistinctTexts()
{
    // Texts with values written into them, one per row as a pass over a list builds
    // them: each is answered correctly and the writes of an open recordset go on working
    // after its statement left the cache.
    QTemporaryDir dir;
    auto db = OpenListDatabase(kWs, makeList(dir));
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
    rs->edit();
    rs->setField(QStringLiteral("L002"), 1);
    rs->update();
    // The loop runs 300 different statement texts. L000=i%4 matches one row when i%4 is 1 to 3,
    // and L001=i never matches because i stays below 1000. For example, i=5 finds L000=1 and i=8
    // finds nothing.
    for (int i = 0; i < 300; ++i) {
        auto q = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=%1 OR L001=%2").arg(i % 4).arg(i));
        QCOMPARE(q->recordCount(), (i % 4 >= 1 && i % 4 <= 3) ? 1 : 0);
    }
    // The first recordset's statement is long past, yet its edit must still land on its current
    // row, L000=1.
    rs->edit();
    rs->setField(QStringLiteral("L002"), 2);
    rs->update();
    QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L002=2"))->recordCount(), 1);
}

// The suffix picks which set of collection tables is used, T000_QV/T001_QV or
// T000_dload/T001_dload.
void TestDatabase::collectionTables_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addRow("QV") << "_QV";
    QTest::addRow("dload") << "_dload";
}

void TestDatabase::collectionTables()
{
    // The collection's texts as it builds them, against freshly created tables.
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    auto db = Database::create(kWs, dir.filePath(QStringLiteral("更新情報.MDB")), ListConnectString());
    CreateCollectionTables(*db);
    const QString files = QStringLiteral("SELECT * FROM T000%1 WHERE L010= %2 and A014='%3' and A013='%4'");
    const QString events = QStringLiteral("SELECT * FROM T001%1 WHERE L010= %2 and A000='%3'");
    const QDateTime when(QDate(2026, 5, 6), QTime(7, 8, 9));
    // Round 0 finds no match and adds the row; round 1 must find that same row through the same
    // text and edit it. The count checks compare against the round number, 0 then 1.
    for (int round = 0; round < 2; ++round) {  // add, then find and edit the same row
        auto rs = db->openRecordset(files.arg(suffix).arg(123).arg(QStringLiteral("data\\"), QStringLiteral("a.dat")));
        QCOMPARE(rs->recordCount(), round);
        round == 0 ? rs->addNew() : rs->edit();
        rs->setField(QStringLiteral("L010"), 123);
        rs->setField(QStringLiteral("A014"), QStringLiteral("data\\"));
        rs->setField(QStringLiteral("A013"), QStringLiteral("a.dat"));
        // Adding round days makes the final D001 one day after the start, which proves the second
        // round replaced the value rather than adding a row.
        rs->setField(QStringLiteral("D001"), when.addDays(round));
        rs->setField(QStringLiteral("I001"), 2);
        rs->update();
        auto ev = db->openRecordset(events.arg(suffix).arg(123).arg(QStringLiteral("速度")));
        QCOMPARE(ev->recordCount(), round);
        round == 0 ? ev->addNew() : ev->edit();
        ev->setField(QStringLiteral("L010"), 123);
        ev->setField(QStringLiteral("A000"), QStringLiteral("速度"));
        ev->setField(QStringLiteral("L000"), 5000 + round);
        ev->update();
    }
    // One row per table after both rounds shows that the edit round did not insert.
    auto rs = db->openRecordset(QStringLiteral("T000") + suffix);
    QCOMPARE(rs->recordCount(), 1);
    QCOMPARE(rs->field(QStringLiteral("D001")).toDateTime(), when.addDays(1));
    QCOMPARE(rs->field(QStringLiteral("I001")).toInt(), 2);
    auto ev = db->openRecordset(QStringLiteral("T001") + suffix);
    QCOMPARE(ev->recordCount(), 1);
    QCOMPARE(ev->field(QStringLiteral("L000")).toInt(), 5001);
}

void TestDatabase::groupedFirstQuery()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Master.accdb"));
    // The expected value traces the name mapping: dots and slashes in "ab.c-d.ef" and "www/dload/"
    // become underscores, the hyphen is dropped, and the result follows the fixed prefix.
    const QString t = CdConfigTableName(QStringLiteral("ab.c-d.ef"), QStringLiteral("www/dload/"));
    QCOMPARE(t, QStringLiteral("T_CD構成ファイル_ab_cd_ef_www_dload_"));
    auto db = Database::create(kWs, path, ListConnectString());
    CreateCdConfigTable(*db, t);
    const QString insert = QStringLiteral(
        "INSERT INTO %1 (ＣＤ, サイト区分, サイト記号, リンク元変動パス, リンク元変動社内パス, リンク元固定パス, "
        "ファイル名, サイズ, 更新日時) VALUES (?,?,?,?,?,?,?,?,?)").arg(t);
    // The two CD 2 rows share every grouping key and differ in site code, size and date (NULL
    // first). CD 3 is a group on its own, and CD 1 is excluded by HAVING.
    db->execute(insert, {2, "A", "s1", "v/", "in1/", "f/", "x.dat", 10, QVariant()});
    db->execute(insert, {2, "A", "s2", "v/", "in2/", "f/", "x.dat", 11, "2026-01-01 00:00:00"});
    db->execute(insert, {3, "A", "s3", "v/", "in3/", "f/", "y.dat", 12, "2026-02-01 00:00:00"});
    db->execute(insert, {1, "A", "s4", "v/", "in4/", "f/", "z.dat", 13, QVariant()});
    const QString rowQuery = QStringLiteral(
        "SELECT T.ＣＤ, T.サイト区分, First(T.サイト記号) AS サイト記号の先頭, T.リンク元変動パス, "
        "First(T.リンク元変動社内パス) AS リンク元変動社内パスの先頭, T.リンク元固定パス, T.ファイル名, "
        "First(T.サイズ) AS サイズの先頭, First(T.更新日時) AS 更新日時の先頭 From T GROUP BY T.ＣＤ, "
        "T.サイト区分, T.リンク元変動パス, T.リンク元固定パス, T.ファイル名 HAVING (((T.ＣＤ)>1));");
    // The query text is written against the placeholder T, then the column prefixes and the FROM
    // clause are rewritten to the real table name.
    auto rs = db->openRecordset(QString(rowQuery).replace(QStringLiteral("T."), t + u'.')
                                    .replace(QStringLiteral("From T "), QStringLiteral("From ") + t + u' '));
    // A grouped result is reported as not updatable, and edit on it throws below.
    QVERIFY(!rs->updatable());
    // moveLast comes before recordCount; the count is 2, one for each group CD 2 and CD 3.
    rs->moveLast();
    QCOMPARE(rs->recordCount(), 2);
    rs->moveFirst();
    // First takes each value from the earlier of the two CD 2 rows, s1 and 10, including its NULL
    // date.
    QCOMPARE(rs->field(QStringLiteral("サイト記号の先頭")).toString(), QStringLiteral("s1"));
    QCOMPARE(rs->field(QStringLiteral("サイズの先頭")).toInt(), 10);
    QVERIFY(rs->field(QStringLiteral("更新日時の先頭")).isNull());  // First keeps a NULL of the first row
    rs->moveNext();
    QCOMPARE(rs->field(QStringLiteral("ファイル名")).toString(), QStringLiteral("y.dat"));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->edit());
    // Last per CD, in CD order, gives 13 for CD 1, 11 for the second CD 2 row and 12 for CD 3.
    auto last = db->openRecordset(QStringLiteral("SELECT ＣＤ, Last(サイズ) AS s FROM %1 GROUP BY ＣＤ ORDER BY ＣＤ").arg(t));
    QList<int> lastSizes;
    for (; !last->eof(); last->moveNext())
        lastSizes << last->field(QStringLiteral("s")).toInt();
    QCOMPARE(lastSizes, (QList<int>{13, 11, 12}));
}

void TestDatabase::statusQueryEditsEveryRow()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Master.accdb"));
    const QString t = QStringLiteral("T_CD構成ファイル_h_www_dload_");
    auto db = Database::create(kWs, path, ListConnectString());
    CreateCdConfigTable(*db, t);
    const QString insert = QStringLiteral(
        "INSERT INTO %1 (ＣＤ, サイト区分, リンク元変動パス, リンク元固定パス, ファイル名) VALUES (?,?,?,?,?)").arg(t);
    db->execute(insert, {2, "A", "v1/", "f/", "x.dat"});
    db->execute(insert, {2, "A", "v2/", "f/", "x.dat"});
    db->execute(insert, {2, "B", "v1/", "f/", "x.dat"});
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    auto rs = db->openRecordset(QStringLiteral(
        "SELECT %1.更新日時, %1.状態 From %1 WHERE (((%1.ＣＤ)=2) AND ((%1.サイト区分)='A') AND "
        "((%1.リンク元固定パス)='f/') AND ((%1.ファイル名)='x.dat'));").arg(t));
    // Selecting two columns from a single table with a plain WHERE still yields an updatable
    // recordset.
    QVERIFY(rs->updatable());
    int n = 0;
    // Only the v1 and v2 rows in site class A match; the site class B row shares the other keys
    // but is left out.
    for (; !rs->eof(); rs->moveNext(), ++n) {
        rs->edit();
        rs->setField(QStringLiteral("状態"), QStringLiteral("正常"));
        rs->setField(QStringLiteral("更新日時"), when);
        rs->update();
    }
    QCOMPARE(n, 2);
    auto check = db->openRecordset(QStringLiteral("SELECT * FROM %1 WHERE 状態='正常'").arg(t));
    QCOMPARE(check->recordCount(), 2);
    QCOMPARE(check->field(QStringLiteral("更新日時")).toDateTime(), when);
    auto other = db->openRecordset(QStringLiteral("SELECT * FROM %1 WHERE サイト区分='B'").arg(t));
    // The site class B row keeps a NULL status, so the loop edited only the rows it visited.
    QVERIFY(other->field(QStringLiteral("状態")).isNull());
}

void TestDatabase::openErrors_data()
{
    // The three rows cover no file at all, a plain text file, and a binary file that is not
    // SQLite.
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addRow("missing file") << QByteArray();
    QTest::addRow("text file") << QByteArray("URL=ftp1;UserName=u;Password=p;\r\n");
    QTest::addRow("jet header") << QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(4096, '\x5a');
}

void TestDatabase::openErrors()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("000123.mdb"));
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QVERIFY_THROWS_EXCEPTION(DbError, OpenListDatabase(kWs, path));
    // A failed open must not create a missing file, and an existing one must keep its exact bytes.
    QCOMPARE(QFile::exists(path), !content.isEmpty());
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }
    // Counting the folder's files shows that the failed open left no side file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), content.isEmpty() ? 0 : 1);
}

void TestDatabase::missingTableOrColumn()
{
    QTemporaryDir dir;
    const QString path = makeList(dir);
    const QByteArray before = fileHash(path);
    auto db = OpenListDatabase(kWs, path);
    try {
        db->openRecordset(QStringLiteral("T000_QV"));
        QFAIL("a missing table opened");
    } catch (const DbError &e) {
        // The error message must name the missing table.
        QVERIFY2(e.message().contains(QLatin1String("T000_QV")), qPrintable(e.message()));
    }
    auto rs = db->openRecordset(QStringLiteral("T000"));
    try {
        rs->field(QStringLiteral("M999"));
        QFAIL("a missing column was read");
    } catch (const DbError &e) {
        QVERIFY2(e.message().contains(QLatin1String("M999")), qPrintable(e.message()));
    }
    rs->edit();
    // Writing to a missing column during an edit also throws, and the hash check after close shows
    // nothing was written.
    QVERIFY_THROWS_EXCEPTION(DbError, rs->setField(QStringLiteral("M999"), 1));
    db->close();
    QCOMPARE(fileHash(path), before);
}

void TestDatabase::readOnlyOpen()
{
    QTemporaryDir dir;
    const QString path = makeList(dir);
    const QByteArray before = fileHash(path);
    // Opened through Database::open with these flags, the connection reads rows and accepts edit
    // and setField, but update and deleteRow must throw.
    auto db = Database::open(kWs, path, false, true, ListConnectString());
    auto rs = db->openRecordset(QStringLiteral("T000"));
    QCOMPARE(rs->recordCount(), 3);
    rs->edit();
    rs->setField(QStringLiteral("L002"), 1);
    QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->deleteRow());
    db->close();
    QCOMPARE(fileHash(path), before);
}

void TestDatabase::lockedFile()
{
    QTemporaryDir dir;
    const QString path = makeList(dir);
    const QByteArray before = fileHash(path);
    {
        // A second plain connection holds an exclusive lock, so the layer's open must fail once
        // the 100 ms busy timeout runs out.
        auto other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        other.setDatabaseName(path);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QVERIFY_THROWS_EXCEPTION(DbError, OpenListDatabase(kWs, path));
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));

        // Locked after opening: the write fails and changes nothing.
        auto db = OpenListDatabase(kWs, path);
        auto rs = db->openRecordset(QStringLiteral("T000"));
        // The lock is taken again after a successful open, so both the write and beginTrans must
        // fail while it is held.
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        rs->edit();
        rs->setField(QStringLiteral("L002"), 5);
        QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
        QVERIFY_THROWS_EXCEPTION(DbError, db->beginTrans());
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        db->close();
        // The query is released before the connection closes, and the handle leaves scope before
        // removeDatabase, so Qt has no live users of "locker" when it is removed.
        lock = QSqlQuery();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    QCOMPARE(fileHash(path), before);
}

// A result of 0 means success and -1 means failure. Slots 10 and -1 test indices that the guard
// below keeps from indexing the recordset array.
void TestDatabase::moveToFirstRowSlots_data()
{
    QTest::addColumn<QString>("source");  // empty: leave the slot empty
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("result");
    QTest::addRow("rows") << "SELECT * FROM T000 Order by L000" << 0 << 0;
    QTest::addRow("no rows") << "T001" << 1 << -1;
    QTest::addRow("empty slot") << "" << 2 << -1;
    QTest::addRow("slot 10") << "T000" << 10 << -1;
    QTest::addRow("slot -1") << "T000" << -1 << -1;
}

void TestDatabase::moveToFirstRowSlots()
{
    QFETCH(QString, source);
    QFETCH(int, slot);
    QFETCH(int, result);
    QTemporaryDir dir;
    RecordSlots tables;
    auto &dbSlot = tables.databases[0];
    dbSlot = OpenListDatabase(kWs, makeList(dir));
    // Each opened recordset is run to eof first, so a result of 0 shows that MoveToFirstRow
    // rewound it to its first row, L000=1.
    if (!source.isEmpty() && slot >= 0 && slot < kSlotCount) {
        auto &rs = tables.recordsets[slot];
        rs = dbSlot->openRecordset(source);
        while (!rs->eof())
            rs->moveNext();
    }
    QCOMPARE(int(MoveToFirstRow(tables, slot)), result);
    if (result == 0)
        QCOMPARE(tables.recordsets[slot]->field(QStringLiteral("L000")).toInt(), 1);
    // The recordsets are released before the database they were opened on.
    for (auto &rs : tables.recordsets)
        rs.reset();
    dbSlot.reset();
}

// The tests need no GUI, so a core application is enough to run them.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
