// The recordset layer over its two engines (SQLite files; a PostgreSQL server the test
// starts itself): navigation, field kinds, writes, the system's SQL texts (including the
// grouped query with First), the portable SQL callers may use, and the errors that must
// leave the database untouched.
#include "platform/db/database.h"
#include "platform/db/sqlshape.h"
#include "support/files.h"
#include "support/pgserver.h"
#include "lists/listdb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace qvn;
using qvn::test::fileHash;
using qvn::test::PgServer;

namespace {

// The workspace of these tests: a lock held by another connection fails after 100 ms
// instead of the default 5 seconds.
Workspace testWorkspace()
{
    Workspace w;
    w.busyTimeoutMs = 100;
    return w;
}
const Workspace kWs = testWorkspace();

const QString kSqlite = QStringLiteral("sqlite");
const QString kPostgres = QStringLiteral("postgresql");

// A list with three file rows, in L000 order 2, 1, 3 as written; target is a file path or
// a server database's URL.
QString makeList(const QString &target)
{
    auto db = Database::create(kWs, target, ListConnectString());
    CreateListTables(*db);
    auto rs = db->openRecordset(QStringLiteral("T000"));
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
    db->close();
    return target;
}

QString makeList(const QTemporaryDir &dir, const QString &name = QStringLiteral("000123.mdb"))
{
    return makeList(dir.filePath(name));
}

QVariant rawValue(const QString &path, const QString &sql)
{
    QVariant v;
    {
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

// A connection of the test's own to a database of the server, past the layer.
class PgRaw
{
public:
    PgRaw(const PgServer &server, const QString &url)
        : m_name(QStringLiteral("raw-pg-%1").arg(++s_count))
    {
        const QString database = url.section(u'/', 3).section(u'?', 0, 0);
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(server.socketDir());
        db.setUserName(QLatin1String(PgServer::kUser));
        db.setDatabaseName(database);
        if (!db.open())
            qWarning() << "raw connection:" << db.lastError().text();
    }
    ~PgRaw()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    // Runs a statement; the first value of its first row (invalid when none or on failure).
    QVariant value(const QString &sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return {};
        }
        return q.next() ? q.value(0) : QVariant();
    }
    bool exec(const QString &sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return false;
        }
        return true;
    }

private:
    static inline std::atomic<int> s_count{0};
    QString m_name;
};

// Empty when f raises a DbError that says the transaction may be tried again; else what
// happened instead.
template <typename F>
QString retryableFailure(F f)
{
    try {
        f();
    } catch (const DbError &e) {
        return e.retryable() ? QString() : QStringLiteral("not retryable: ") + e.message();
    }
    return QStringLiteral("no error");
}

}  // namespace

class TestDatabase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void fileNames_data();
    void fileNames();
    void navigation_data();
    void navigation();
    void emptyRecordset_data() { engineRows(); }
    void emptyRecordset();
    void fieldKindsRoundTrip_data() { engineRows(); }
    void fieldKindsRoundTrip();
    void writeChecks_data();
    void writeChecks();
    void apostropheBound_data() { engineRows(); }
    void apostropheBound();
    void addEditDelete_data() { engineRows(); }
    void addEditDelete();
    void transactionRollsBack_data() { engineRows(); }
    void transactionRollsBack();
    void manyDistinctTexts_data() { engineRows(); }
    void manyDistinctTexts();
    void queuedStatements_data() { engineRows(); }
    void queuedStatements();
    void queuedFailureLosesTransaction_data() { engineRows(); }
    void queuedFailureLosesTransaction();
    void collectionTables_data();
    void collectionTables();
    void groupedFirstQuery_data() { engineRows(); }
    void groupedFirstQuery();
    void statusQueryEditsEveryRow_data() { engineRows(); }
    void statusQueryEditsEveryRow();
    void viewsAndCatalogReadOnly_data() { engineRows(); }
    void viewsAndCatalogReadOnly();
    void portableSql_data() { engineRows(); }
    void portableSql();
    void openErrors_data();
    void openErrors();
    void missingTableOrColumn_data() { engineRows(); }
    void missingTableOrColumn();
    void readOnlyOpen_data() { engineRows(); }
    void readOnlyOpen();
    void lockedFile();

    // The server's own cases.
    void textsForServer_data();
    void textsForServer();
    void passwordInUrlRefused_data();
    void passwordInUrlRefused();
    void createOnServer();
    void aggregatesMadeOnceUnderRace();
    void lockWaitBounded();
    void rowChangedElsewhere();

private:
    // The engine column with a row per engine.
    static void engineRows()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << kSqlite;
        QTest::newRow("postgresql") << kPostgres;
    }
    // Where a case's database lives: a file in the case's own folder, or a new database
    // on the server.
    QString newTarget(const QString &engine, const QString &fileName = QStringLiteral("000123.mdb"))
    {
        if (engine == kSqlite)
            return m_dir->filePath(fileName);
        const QString url = m_pg->createDatabase(QStringLiteral("case%1").arg(++m_databases));
        if (url.isEmpty())
            qFatal("createdb: %s", qPrintable(m_pg->error()));
        return url;
    }
    // Everything a database holds: the file's bytes, or the rows of every table.
    QByteArray fingerprint(const QString &target)
    {
        if (!target.startsWith(QLatin1String("postgresql://")))
            return fileHash(target);
        PgRaw raw(*m_pg, target);
        QSqlQuery tables(raw.db());
        tables.exec(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1"));
        QByteArray all;
        while (tables.next()) {
            const QString t = tables.value(0).toString();
            all += t.toUtf8() + '\n'
                + raw.value(QStringLiteral("SELECT coalesce(string_agg(x::text, E'\\n' ORDER BY x::text), '') "
                                           "FROM \"%1\" x").arg(t))
                      .toString()
                      .toUtf8()
                + '\n';
        }
        return all;
    }

    std::unique_ptr<PgServer> m_pg;
    QString m_pgWhy;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_databases = 0;
};

// Fetches the engine of the row; skips the server's rows on a machine without one.
#define FETCH_ENGINE()                                                                                                 \
    QFETCH(QString, engine);                                                                                           \
    if (engine == kPostgres && !m_pg)                                                                                  \
        QSKIP(qPrintable(m_pgWhy));

#define REQUIRE_SERVER()                                                                                               \
    if (!m_pg)                                                                                                         \
        QSKIP(qPrintable(m_pgWhy));

void TestDatabase::initTestCase()
{
    if (!PgServer::available(&m_pgWhy)) {
        m_pgWhy = QStringLiteral("no PostgreSQL server here: ") + m_pgWhy;
        return;
    }
    auto server = std::make_unique<PgServer>();
    QVERIFY2(server->start(), qPrintable(server->error()));
    m_pg = std::move(server);
}

void TestDatabase::cleanupTestCase()
{
    m_pg.reset();
}

void TestDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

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
    QCOMPARE(QDir(dir.path() + u'/' + folder).entryList(QDir::Files), QStringList{name});
    auto db = OpenListDatabase(kWs, path);
    QCOMPARE(db->openRecordset(QStringLiteral("T000"))->recordCount(), 3);
    auto rs = db->openRecordset(QStringLiteral("T000"));
    rs->edit();
    rs->setField(QStringLiteral("L002"), 9);
    rs->update();
    db->close();
    QCOMPARE(rawValue(path, QStringLiteral("SELECT L002 FROM T000 WHERE L000=2")).toInt(), 9);
}

void TestDatabase::navigation_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<int>>("l000s");
    for (const QString &e : {kSqlite, kPostgres}) {
        const QByteArray n = e.toLatin1();
        QTest::addRow("%s table", n.data()) << e << "T000" << QList<int>{2, 1, 3};
        QTest::addRow("%s ordered", n.data()) << e << "SELECT * FROM T000 Order by L000" << QList<int>{1, 2, 3};
        QTest::addRow("%s list rows", n.data()) << e << "SELECT * FROM T000 WHERE M013='list.txt';" << QList<int>{1};
        QTest::addRow("%s no match", n.data()) << e << "SELECT * FROM T000 WHERE M013='none';" << QList<int>{};
    }
}

void TestDatabase::navigation()
{
    FETCH_ENGINE();
    QFETCH(QString, source);
    QFETCH(QList<int>, l000s);
    auto db = OpenListDatabase(kWs, makeList(newTarget(engine)));
    auto rs = db->openRecordset(source);
    QList<int> seen;
    while (!rs->eof()) {
        seen << rs->field(QStringLiteral("l000")).toInt();  // names ignore case
        rs->moveNext();
    }
    QCOMPARE(seen, l000s);
    QCOMPARE(rs->recordCount(), l000s.size());
    if (!l000s.isEmpty()) {
        rs->moveLast();
        QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), l000s.last());
        rs->moveFirst();
        QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), l000s.first());
    }
}

void TestDatabase::emptyRecordset()
{
    FETCH_ENGINE();
    auto db = OpenListDatabase(kWs, makeList(newTarget(engine)));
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
    FETCH_ENGINE();
    const QString path = makeList(newTarget(engine));
    const QDateTime when(QDate(2026, 12, 7), QTime(23, 59, 58));
    {
        auto db = OpenListDatabase(kWs, path);
        auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=2"));
        rs->edit();
        rs->setField(QStringLiteral("D001"), when);
        rs->setField(QStringLiteral("L002"), -2147483647 - 1);
        rs->setField(QStringLiteral("I001"), true);  // the program's true is -1
        rs->setField(QStringLiteral("M900"), QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞ済み"));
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
    QVERIFY(rs->field(QStringLiteral("D000")).isNull());
    db->close();
    if (engine == kSqlite) {
        QCOMPARE(rawValue(path, QStringLiteral("SELECT D001 FROM T000 WHERE L000=2")).toString(),
                 QStringLiteral("2026-12-07 23:59:58"));
    } else {
        // The server keeps it as a timestamp of its own, not as text.
        PgRaw raw(*m_pg, path);
        QCOMPARE(raw.value(QStringLiteral("SELECT pg_typeof(d001)::text || ' ' || d001::text FROM t000 WHERE l000=2"))
                     .toString(),
                 QStringLiteral("timestamp without time zone 2026-12-07 23:59:58"));
    }
}

void TestDatabase::writeChecks_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    for (const QString &e : {kSqlite, kPostgres}) {
        const QByteArray n = e.toLatin1();
        QTest::addRow("%s short max", n.data()) << e << "I000" << QVariant(32767) << true;
        QTest::addRow("%s short overflow", n.data()) << e << "I000" << QVariant(32768) << false;
        QTest::addRow("%s long overflow", n.data()) << e << "L001" << QVariant(qint64(2147483648LL)) << false;
        QTest::addRow("%s long from text", n.data()) << e << "L001" << QVariant(QStringLiteral("12")) << true;
        QTest::addRow("%s long not a number", n.data()) << e << "L001" << QVariant(QStringLiteral("12a")) << false;
        QTest::addRow("%s long half to even", n.data()) << e << "L001" << QVariant(2.5) << true;
        QTest::addRow("%s date from text", n.data())
            << e << "D000" << QVariant(QStringLiteral("2026-01-02 03:04:05")) << true;
        QTest::addRow("%s date garbage", n.data()) << e << "D000" << QVariant(QStringLiteral("yesterday")) << false;
    }
}

void TestDatabase::writeChecks()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    FETCH_ENGINE();
    const QString path = makeList(newTarget(engine));
    const QByteArray before = fingerprint(path);
    auto db = OpenListDatabase(kWs, path);
    auto rs = db->openRecordset(QStringLiteral("T000"));
    rs->edit();
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(DbError, rs->setField(column, value));
        rs->cancelUpdate();
        db->close();
        QCOMPARE(fingerprint(path), before);
        return;
    }
    rs->setField(column, value);
    rs->update();
    auto check = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=2"));
    if (column == QLatin1String("D000"))
        QCOMPARE(check->field(column).toDateTime(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    else if (value.typeId() == QMetaType::Double)
        QCOMPARE(check->field(column).toInt(), 2);
    else
        QCOMPARE(check->field(column).toLongLong(), value.toLongLong());
}

void TestDatabase::apostropheBound()
{
    FETCH_ENGINE();
    auto db = OpenListDatabase(kWs, makeList(newTarget(engine)));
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
    QVERIFY_THROWS_EXCEPTION(DbError, db->execute(QStringLiteral("DELETE FROM T001; DELETE FROM T000;")));
    QCOMPARE(db->openRecordset(QStringLiteral("T000"))->recordCount(), 3);
}

void TestDatabase::addEditDelete()
{
    FETCH_ENGINE();
    const QString path = makeList(newTarget(engine));
    auto db = OpenListDatabase(kWs, path);
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
    // Added rows join the end; the current row stays.
    rs->addNew();
    rs->setField(QStringLiteral("L000"), 4);
    rs->setField(QStringLiteral("M013"), QStringLiteral("new.dat"));
    rs->update();
    QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), 1);
    QCOMPARE(rs->recordCount(), 4);
    rs->moveNext();
    rs->deleteRow();
    QVERIFY_THROWS_EXCEPTION(DbError, rs->field(QStringLiteral("L000")));
    rs->moveNext();
    QCOMPARE(rs->field(QStringLiteral("L000")).toInt(), 3);
    QCOMPARE(rs->recordCount(), 3);
    // Update without Edit, or on a column of no table, is refused.
    QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->setField(QStringLiteral("M013"), QStringLiteral("x")));
    db->close();
    QVERIFY_THROWS_EXCEPTION(DbError, rs->eof());  // closed with its database

    auto db2 = OpenListDatabase(kWs, path);
    QList<int> left;
    for (auto r = db2->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000")); !r->eof(); r->moveNext())
        left << r->field(QStringLiteral("L000")).toInt();
    QCOMPARE(left, (QList<int>{1, 3, 4}));
}

void TestDatabase::transactionRollsBack()
{
    FETCH_ENGINE();
    const QString path = makeList(newTarget(engine));
    const QByteArray before = fingerprint(path);
    {
        auto db = OpenListDatabase(kWs, path);
        try {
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
            QFAIL("the overflow was accepted");
        } catch (const DbError &) {
        }
        auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L002=7"));
        QVERIFY(rs->eof());
    }
    QCOMPARE(fingerprint(path), before);
}

namespace {

const QString kQueuedUpsert =
    QStringLiteral("INSERT INTO Q (K, V) VALUES (?, ?) ON CONFLICT (K) DO UPDATE SET V = excluded.V");
const QString kQueuedInsert = QStringLiteral("INSERT INTO Q (K, V) VALUES (?, ?)");

// A database with the table Q (K unique, V) for the queued statements.
std::unique_ptr<Database> queueTable(const QString &target)
{
    auto db = Database::create(kWs, target, ListConnectString());
    db->execute(QStringLiteral("CREATE TABLE Q (K INTEGER, V TEXT)"));
    db->execute(QStringLiteral("CREATE UNIQUE INDEX Q_key ON Q (K)"));
    return db;
}

QString queuedValue(Database &db, int key)
{
    auto rs = db.openRecordset(QStringLiteral("SELECT V FROM Q WHERE K = ?"), {key});
    return rs->eof() ? QStringLiteral("(none)") : rs->field(QStringLiteral("V")).toString();
}

qint64 queuedRows(Database &db)
{
    return db.openRecordset(QStringLiteral("SELECT count(*) AS n FROM Q"))->field(QStringLiteral("n")).toLongLong();
}

}  // namespace

void TestDatabase::queuedStatements()
{
    // Far more statements than go to a server unanswered at once, keys written twice, a
    // read in the middle that must see what was queued before it, and a new text among
    // known ones: every statement lands, in order, with the commit.
    FETCH_ENGINE();
    auto db = queueTable(newTarget(engine));
    {
        Transaction t(*db);
        for (int i = 0; i < 100; ++i) {
            db->executeQueued(kQueuedUpsert, {i % 70, QStringLiteral("v%1").arg(i)});
            if (i == 49)
                QCOMPARE(queuedRows(*db), 50);
        }
        db->executeQueued(QStringLiteral("UPDATE Q SET V = ? WHERE K = ?"), {QStringLiteral("it's"), 69});
        t.commit();
    }
    QCOMPARE(queuedRows(*db), 70);
    QCOMPARE(queuedValue(*db, 5), QStringLiteral("v75"));
    QCOMPARE(queuedValue(*db, 40), QStringLiteral("v40"));
    QCOMPARE(queuedValue(*db, 69), QStringLiteral("it's"));

    // Rolled back: nothing queued stays, and the connection goes on.
    {
        Transaction t(*db);
        db->executeQueued(kQueuedUpsert, {200, QStringLiteral("gone")});
        db->executeQueued(kQueuedUpsert, {5, QStringLiteral("gone")});
    }
    QCOMPARE(queuedValue(*db, 200), QStringLiteral("(none)"));
    QCOMPARE(queuedValue(*db, 5), QStringLiteral("v75"));
    {
        Transaction t(*db);
        db->executeQueued(kQueuedUpsert, {201, QStringLiteral("kept")});
        t.commit();
    }
    QCOMPARE(queuedValue(*db, 201), QStringLiteral("kept"));
}

void TestDatabase::queuedFailureLosesTransaction()
{
    FETCH_ENGINE();
    const QString target = newTarget(engine);
    auto db = queueTable(target);
    db->execute(kQueuedInsert, {1, QStringLiteral("a")});
    const QByteArray before = fingerprint(target);

    // A statement that fails among queued ones (a second row with key 1): raised by it or
    // by the commit, with its cause; nothing of the transaction stays.
    QString raised;
    try {
        Transaction t(*db);
        db->executeQueued(kQueuedUpsert, {2, QStringLiteral("b")});
        db->executeQueued(kQueuedInsert, {1, QStringLiteral("dup")});
        db->executeQueued(kQueuedUpsert, {3, QStringLiteral("c")});
        t.commit();
        raised = QStringLiteral("no error");
    } catch (const DbError &e) {
        if (!e.uniqueViolation())
            raised = e.message();
    }
    QCOMPARE(raised, QString());
    QCOMPARE(fingerprint(target), before);

    // A caller that goes on after the failure: on the server the transaction is lost, and
    // its commit fails instead of writing part of it (or claiming to have written it); on
    // a file the statement failed alone, as one of execute does.
    {
        Transaction t(*db);
        db->executeQueued(kQueuedUpsert, {2, QStringLiteral("b")});
        bool seen = false;
        try {
            db->executeQueued(kQueuedInsert, {1, QStringLiteral("dup")});
            queuedRows(*db);
        } catch (const DbError &) {
            seen = true;
        }
        QVERIFY(seen);
        if (engine == kPostgres) {
            QVERIFY_THROWS_EXCEPTION(DbError, t.commit());
        } else {
            t.commit();
        }
    }
    if (engine == kPostgres)
        QCOMPARE(fingerprint(target), before);
    else
        QCOMPARE(queuedValue(*db, 2), QStringLiteral("b"));
    QCOMPARE(queuedValue(*db, 1), QStringLiteral("a"));
}

void TestDatabase::manyDistinctTexts()
{
    // Texts with values written into them, one per row as a pass over a list builds
    // them: each is answered correctly and the writes of an open recordset go on working
    // after its statement left the cache.
    FETCH_ENGINE();
    auto db = OpenListDatabase(kWs, makeList(newTarget(engine)));
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
    rs->edit();
    rs->setField(QStringLiteral("L002"), 1);
    rs->update();
    for (int i = 0; i < 300; ++i) {
        auto q = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=%1 OR L001=%2").arg(i % 4).arg(i));
        QCOMPARE(q->recordCount(), (i % 4 >= 1 && i % 4 <= 3) ? 1 : 0);
    }
    rs->edit();
    rs->setField(QStringLiteral("L002"), 2);
    rs->update();
    QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L002=2"))->recordCount(), 1);
}

void TestDatabase::collectionTables_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("suffix");
    for (const QString &e : {kSqlite, kPostgres}) {
        const QByteArray n = e.toLatin1();
        QTest::addRow("%s QV", n.data()) << e << "_QV";
        QTest::addRow("%s dload", n.data()) << e << "_dload";
    }
}

void TestDatabase::collectionTables()
{
    // The collection's texts as it builds them, against freshly created tables.
    QFETCH(QString, suffix);
    FETCH_ENGINE();
    auto db = Database::create(kWs, newTarget(engine, QStringLiteral("更新情報.MDB")), ListConnectString());
    CreateCollectionTables(*db);
    const QString files = QStringLiteral("SELECT * FROM T000%1 WHERE L010= %2 and A014='%3' and A013='%4'");
    const QString events = QStringLiteral("SELECT * FROM T001%1 WHERE L010= %2 and A000='%3'");
    const QDateTime when(QDate(2026, 5, 6), QTime(7, 8, 9));
    for (int round = 0; round < 2; ++round) {  // add, then find and edit the same row
        auto rs = db->openRecordset(files.arg(suffix).arg(123).arg(QStringLiteral("data\\"), QStringLiteral("a.dat")));
        QCOMPARE(rs->recordCount(), round);
        round == 0 ? rs->addNew() : rs->edit();
        rs->setField(QStringLiteral("L010"), 123);
        rs->setField(QStringLiteral("A014"), QStringLiteral("data\\"));
        rs->setField(QStringLiteral("A013"), QStringLiteral("a.dat"));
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
    FETCH_ENGINE();
    const QString path = newTarget(engine, QStringLiteral("Master.accdb"));
    const QString t = CdConfigTableName(QStringLiteral("ab.c-d.ef"), QStringLiteral("www/dload/")).value();
    QCOMPARE(t, QStringLiteral("T_CD構成ファイル_ab_cd_ef_www_dload_"));
    auto db = Database::create(kWs, path, ListConnectString());
    CreateCdConfigTable(*db, t);
    const QString insert = QStringLiteral(
        "INSERT INTO %1 (ＣＤ, サイト区分, サイト記号, リンク元変動パス, リンク元変動社内パス, リンク元固定パス, "
        "ファイル名, サイズ, 更新日時) VALUES (?,?,?,?,?,?,?,?,?)").arg(t);
    db->execute(insert, {2, "A", "s1", "v/", "in1/", "f/", "x.dat", 10, QVariant()});
    db->execute(insert, {2, "A", "s2", "v/", "in2/", "f/", "x.dat", 11, "2026-01-01 00:00:00"});
    db->execute(insert, {3, "A", "s3", "v/", "in3/", "f/", "y.dat", 12, "2026-02-01 00:00:00"});
    db->execute(insert, {1, "A", "s4", "v/", "in4/", "f/", "z.dat", 13, QVariant()});
    const QString rowQuery = QStringLiteral(
        "SELECT T.ＣＤ, T.サイト区分, First(T.サイト記号) AS サイト記号の先頭, T.リンク元変動パス, "
        "First(T.リンク元変動社内パス) AS リンク元変動社内パスの先頭, T.リンク元固定パス, T.ファイル名, "
        "First(T.サイズ) AS サイズの先頭, First(T.更新日時) AS 更新日時の先頭 From T GROUP BY T.ＣＤ, "
        "T.サイト区分, T.リンク元変動パス, T.リンク元固定パス, T.ファイル名 HAVING (((T.ＣＤ)>1));");
    auto rs = db->openRecordset(QString(rowQuery).replace(QStringLiteral("T."), t + u'.')
                                    .replace(QStringLiteral("From T "), QStringLiteral("From ") + t + u' '));
    QVERIFY(!rs->updatable());
    rs->moveLast();
    QCOMPARE(rs->recordCount(), 2);
    rs->moveFirst();
    QCOMPARE(rs->field(QStringLiteral("サイト記号の先頭")).toString(), QStringLiteral("s1"));
    QCOMPARE(rs->field(QStringLiteral("サイズの先頭")).toInt(), 10);
    QVERIFY(rs->field(QStringLiteral("更新日時の先頭")).isNull());  // First keeps a NULL of the first row
    rs->moveNext();
    QCOMPARE(rs->field(QStringLiteral("ファイル名")).toString(), QStringLiteral("y.dat"));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->edit());
    auto last = db->openRecordset(QStringLiteral("SELECT ＣＤ, Last(サイズ) AS s FROM %1 GROUP BY ＣＤ ORDER BY ＣＤ").arg(t));
    QList<int> lastSizes;
    for (; !last->eof(); last->moveNext())
        lastSizes << last->field(QStringLiteral("s")).toInt();
    QCOMPARE(lastSizes, (QList<int>{13, 11, 12}));
}

void TestDatabase::statusQueryEditsEveryRow()
{
    FETCH_ENGINE();
    const QString path = newTarget(engine, QStringLiteral("Master.accdb"));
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
    QVERIFY(rs->updatable());
    int n = 0;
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
    QVERIFY(other->field(QStringLiteral("状態")).isNull());
}

void TestDatabase::openErrors_data()
{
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
    QCOMPARE(QFile::exists(path), !content.isEmpty());
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), content.isEmpty() ? 0 : 1);
}

void TestDatabase::missingTableOrColumn()
{
    FETCH_ENGINE();
    const QString path = makeList(newTarget(engine));
    const QByteArray before = fingerprint(path);
    auto db = OpenListDatabase(kWs, path);
    try {
        db->openRecordset(QStringLiteral("T000_QV"));
        QFAIL("a missing table opened");
    } catch (const DbError &e) {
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
    QVERIFY_THROWS_EXCEPTION(DbError, rs->setField(QStringLiteral("M999"), 1));
    db->close();
    QCOMPARE(fingerprint(path), before);
}

void TestDatabase::readOnlyOpen()
{
    FETCH_ENGINE();
    const QString path = makeList(newTarget(engine));
    const QByteArray before = fingerprint(path);
    auto db = Database::open(kWs, path, false, true, ListConnectString());
    auto rs = db->openRecordset(QStringLiteral("T000"));
    QCOMPARE(rs->recordCount(), 3);
    rs->edit();
    rs->setField(QStringLiteral("L002"), 1);
    QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->deleteRow());
    db->close();
    QCOMPARE(fingerprint(path), before);
}

void TestDatabase::lockedFile()
{
    QTemporaryDir dir;
    const QString path = makeList(dir);
    const QByteArray before = fileHash(path);
    {
        auto other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        other.setDatabaseName(path);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QCOMPARE(retryableFailure([&] { OpenListDatabase(kWs, path); }), QString());
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));

        // Locked after opening: the write fails and changes nothing.
        auto db = OpenListDatabase(kWs, path);
        auto rs = db->openRecordset(QStringLiteral("T000"));
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        rs->edit();
        rs->setField(QStringLiteral("L002"), 5);
        QCOMPARE(retryableFailure([&] { rs->update(); }), QString());
        QCOMPARE(retryableFailure([&] { db->beginTrans(); }), QString());
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        db->close();
        lock = QSqlQuery();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    QCOMPARE(fileHash(path), before);
}

void TestDatabase::viewsAndCatalogReadOnly()
{
    // Rows of a view or of the engine's catalog have no identity to write back by: they
    // are read, and the recordset is read-only.
    FETCH_ENGINE();
    auto db = OpenListDatabase(kWs, makeList(newTarget(engine)));
    db->execute(QStringLiteral("CREATE VIEW V000 AS SELECT L000, M013 FROM T000"));
    auto all = db->openRecordset(QStringLiteral("V000"));
    QCOMPARE(all->recordCount(), 3);
    QVERIFY(!all->updatable());
    auto one = db->openRecordset(QStringLiteral("SELECT * FROM V000 WHERE L000 = ?"), {2});
    QCOMPARE(one->field(QStringLiteral("M013")).toString(), QStringLiteral("b.dat"));
    QVERIFY_THROWS_EXCEPTION(DbError, one->edit());
    const QString catalog = engine == kSqlite
        ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'view' AND name = ?")
        : QStringLiteral("SELECT table_name AS name FROM information_schema.views WHERE table_name = ?");
    auto views = db->openRecordset(catalog, {engine == kSqlite ? QStringLiteral("V000") : QStringLiteral("v000")});
    QCOMPARE(views->recordCount(), 1);
}

void TestDatabase::portableSql()
{
    // The SQL callers may write for both engines: upserts, NULL-safe comparison, a date
    // column by its declared type, and a lost insert race that leaves the transaction usable.
    FETCH_ENGINE();
    auto db = Database::create(kWs, newTarget(engine), ListConnectString());
    QCOMPARE(db->engine(), engine == kSqlite ? DbEngine::SQLite : DbEngine::PostgreSQL);
    db->execute(QStringLiteral("CREATE TABLE T002 (L010 LONG, A000 TEXT(255), 受付日時 DATETIME, M900 MEMO)"));
    db->execute(QStringLiteral("CREATE UNIQUE INDEX T002_key ON T002 (L010, A000)"));
    QVERIFY(db->hasTable(QStringLiteral("T002")));
    QVERIFY(db->hasTable(QStringLiteral("t002")));
    QVERIFY(!db->hasTable(QStringLiteral("T003")));
    const QDateTime when(QDate(2026, 2, 3), QTime(4, 5, 6));
    const QString insert = QStringLiteral("INSERT INTO T002 (L010, A000, 受付日時, M900) VALUES (?, ?, ?, ?)");
    db->execute(insert, {1, QStringLiteral("速度"), when, QVariant()});
    db->execute(insert, {2, QStringLiteral("チェック開始"), QVariant(), QStringLiteral("x")});
    {
        Transaction t(*db);
        try {
            db->execute(insert, {1, QStringLiteral("速度"), QVariant(), QVariant()});
            QFAIL("a second row with the same key was added");
        } catch (const DbError &e) {
            QVERIFY2(e.uniqueViolation() && !e.retryable(), qPrintable(e.message()));
        }
        db->execute(QStringLiteral("INSERT INTO T002 (L010, A000) VALUES (?, ?) ON CONFLICT (L010, A000) DO NOTHING"),
                    {1, QStringLiteral("速度")});
        db->execute(QStringLiteral("INSERT INTO T002 (L010, A000, M900) VALUES (?, ?, ?) "
                                   "ON CONFLICT (L010, A000) DO UPDATE SET M900 = excluded.M900"),
                    {2, QStringLiteral("チェック開始"), QStringLiteral("y")});
        db->execute(insert, {3, QStringLiteral("チェック終了"), QVariant(), QVariant()});
        QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T002 ORDER BY L010"))->recordCount(), 3);
        t.commit();
    }
    QCOMPARE(db->openRecordset(QStringLiteral("T002"))->recordCount(), 3);
    // A write with values around the NULL-safe comparisons (numbered apart on the server).
    db->execute(QStringLiteral("UPDATE T002 SET M900 = ? WHERE A000 IS ? AND M900 IS NOT ? AND L010 = ?"),
                {QStringLiteral("z"), QStringLiteral("チェック開始"), QVariant(), 2});
    db->execute(QStringLiteral("UPDATE T002 SET M900 = ? WHERE A000 IS ? AND M900 IS ?"),
                {QStringLiteral("w"), QStringLiteral("速度"), QVariant()});
    QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T002 WHERE M900 = 'z' AND L010 = 2"))->recordCount(), 1);
    QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T002 WHERE M900 = 'w' AND L010 = 1"))->recordCount(), 1);
    db->execute(QStringLiteral("UPDATE T002 SET M900 = NULL WHERE M900 = ?"), {QStringLiteral("w")});
    db->execute(QStringLiteral("UPDATE T002 SET M900 = ? WHERE M900 = ?"), {QStringLiteral("y"), QStringLiteral("z")});
    QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T002 WHERE M900 IS ?"), {QVariant()})->recordCount(), 2);
    QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T002 WHERE M900 IS NOT ?"), {QVariant()})->recordCount(), 1);
    auto y = db->openRecordset(QStringLiteral("SELECT * FROM T002 WHERE M900 IS ? AND A000 = ?"),
                               {QStringLiteral("y"), QStringLiteral("チェック開始")});
    QCOMPARE(y->recordCount(), 1);
    QCOMPARE(y->field(QStringLiteral("L010")).toInt(), 2);
    auto first = db->openRecordset(QStringLiteral("SELECT * FROM T002 WHERE L010 = ?"), {1});
    QCOMPARE(first->field(QStringLiteral("受付日時")).toDateTime(), when);
    QVERIFY(first->field(QStringLiteral("M900")).isNull());
    // An edit through the recordset writes the date column back as a date.
    first->edit();
    first->setField(QStringLiteral("受付日時"), when.addSecs(60));
    first->update();
    QCOMPARE(db->openRecordset(QStringLiteral("SELECT * FROM T002 WHERE 受付日時 > ?"), {when})->recordCount(), 1);
}

void TestDatabase::textsForServer_data()
{
    // What the server is handed for texts written for the embedded engine; empty: refused.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("server");
    QTest::addRow("quoted names fold, texts do not")
        << "SELECT * FROM \"T000\" WHERE [M013] = 'A\"B' AND \"ＣＤ\" = 1"
        << "SELECT * FROM \"t000\" WHERE \"m013\" = 'A\"B' AND \"ＣＤ\" = 1";
    QTest::addRow("is and is not")
        << "SELECT * FROM T WHERE a IS ? AND b IS NOT ? AND c = 'IS ?' AND d IS NULL"
        << "SELECT * FROM T WHERE a IS NOT DISTINCT FROM ? AND b IS DISTINCT FROM ? AND c = 'IS ?' AND d IS NULL";
    QTest::addRow("list columns")
        << "CREATE TABLE \"T001\" (\"A000\" TEXT, \"D000\" TEXT, \"L000\" INTEGER, M900)"
        << "CREATE TABLE \"t001\" (\"a000\" text, \"d000\" timestamp, \"l000\" bigint, M900 text)";
    QTest::addRow("access types and constraints")
        << "CREATE TABLE IF NOT EXISTS X (n LONG NOT NULL, s TEXT(255) DEFAULT 'a', t DATETIME, f DOUBLE, "
           "PRIMARY KEY (n))"
        << "CREATE TABLE IF NOT EXISTS X (n bigint NOT NULL, s text DEFAULT 'a', t timestamp, f double precision, "
           "PRIMARY KEY (n))";
    QTest::addRow("groups in order")
        << "SELECT T.ＣＤ, First(T.x) AS f From T GROUP BY T.ＣＤ HAVING (((T.ＣＤ)>1));"
        << "SELECT T.ＣＤ, First(T.x) AS f From T GROUP BY T.ＣＤ HAVING (((T.ＣＤ)>1)) ORDER BY T.ＣＤ ";
    QTest::addRow("groups already ordered")
        << "SELECT a, count(*) FROM T GROUP BY a ORDER BY 2 DESC" << "SELECT a, count(*) FROM T GROUP BY a ORDER BY 2 DESC";
    QTest::addRow("closing semicolon") << "SELECT * FROM T000 WHERE M013='a;b';" << "SELECT * FROM T000 WHERE M013='a;b'";
    QTest::addRow("second statement") << "SELECT * FROM T000 WHERE M013=';'; DELETE FROM T000" << "";
    QTest::addRow("second statement after a comment") << "SELECT 1 -- ;\n; DROP TABLE T000" << "";
    QTest::addRow("open quote") << "SELECT * FROM T000 WHERE M013='it's.dat';" << "";
    // 63 bytes is kept whole; one more would be cut by the server, so two such tables
    // could become one.
    const QString longest = QStringLiteral("www_example_co_jp_") + QString(45, u'x');
    QTest::addRow("longest name") << "SELECT * FROM " + longest << "SELECT * FROM " + longest;
    QTest::addRow("name too long") << "SELECT * FROM " + longest + u'y' << "";
    QTest::addRow("quoted name too long, in full-width letters")
        << "CREATE TABLE \"" + QString(22, QChar(0xFF23)) + "\" (a TEXT)" << "";
}

void TestDatabase::textsForServer()
{
    QFETCH(QString, text);
    QFETCH(QString, server);
    const db::PgText t = db::forPostgres(text);
    QCOMPARE(t.error.isEmpty() ? t.sql : QString(), server);
    QCOMPARE(t.error.isEmpty(), !server.isEmpty());
}

void TestDatabase::passwordInUrlRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addRow("user and password") << "postgresql://qvn:s3cret@/qvn?host=/nonexistent";
    QTest::addRow("host and password") << "postgres://qvn:s3cret@db.example:5432/qvn";
    QTest::addRow("password parameter") << "postgresql://qvn@/qvn?host=/nonexistent&password=s3cret";
}

void TestDatabase::passwordInUrlRefused()
{
    // Refused before any connection is tried, and the message does not repeat it.
    QFETCH(QString, url);
    for (const bool create : {false, true}) {
        try {
            create ? Database::create(kWs, url, ListConnectString())
                   : Database::open(kWs, url, false, false, ListConnectString());
            QFAIL("a URL with a password was used");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains(QLatin1String("PGPASSFILE")) && e.message().contains(QLatin1String("PGPASSWORD")),
                     qPrintable(e.message()));
            QVERIFY2(!e.message().contains(QLatin1String("s3cret")), qPrintable(e.message()));
        }
    }
}

void TestDatabase::createOnServer()
{
    // The administrator makes the database; create takes it while it holds no table.
    REQUIRE_SERVER();
    const QString url = newTarget(kPostgres);
    makeList(url);
    QVERIFY_THROWS_EXCEPTION(DbError, Database::create(kWs, url, ListConnectString()));
    QCOMPARE(OpenListDatabase(kWs, url)->openRecordset(QStringLiteral("T000"))->recordCount(), 3);
    QVERIFY_THROWS_EXCEPTION(DbError, Database::open(kWs, m_pg->url(QStringLiteral("nosuch")), false, false,
                                                      ListConnectString()));
}

void TestDatabase::aggregatesMadeOnceUnderRace()
{
    // Several programs connect to a new database at the same moment; each finds First
    // and Last usable, none fails while another one makes them.
    REQUIRE_SERVER();
    const QString url = newTarget(kPostgres);
    {
        // Made past the layer, so that no connection of the layer came before the race.
        PgRaw raw(*m_pg, url);
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE t000 (l000 bigint, m013 text, i000 bigint)")));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO t000 VALUES (2, 'b.dat', 3), (1, 'list.txt', 3)")));
    }
    constexpr int kConnections = 8;
    std::atomic<int> ready{0};
    QStringList errors(kConnections);
    QList<int> firsts(kConnections, 0);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kConnections; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            ++ready;
            while (ready.load() < kConnections) {
            }
            try {
                auto db = OpenListDatabase(kWs, url);
                auto rs = db->openRecordset(QStringLiteral("SELECT I000, First(L000) AS f, Last(M013) AS l "
                                                           "FROM T000 GROUP BY I000"));
                firsts[i] = rs->field(QStringLiteral("f")).toInt();
            } catch (const DbError &e) {
                errors[i] = e.message();
            }
        }));
        threads.back()->start();
    }
    for (auto &t : threads)
        QVERIFY(t->wait(60000));
    for (int i = 0; i < kConnections; ++i) {
        QVERIFY2(errors[i].isEmpty(), qPrintable(errors[i]));
        QCOMPARE(firsts[i], 2);  // L000 of the first row written
    }
    PgRaw raw(*m_pg, url);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM pg_proc WHERE proname IN ('first', 'last') "
                                      "AND prokind = 'a'"))
                 .toInt(),
             2);
}

void TestDatabase::lockWaitBounded()
{
    // Another connection holds the row: the edit waits as long as the workspace says and
    // fails with a retryable error, changing nothing. The holder's session ends after 5
    // seconds, so that a wait without a bound would end in a successful write instead.
    REQUIRE_SERVER();
    const QString url = makeList(newTarget(kPostgres));
    PgRaw locker(*m_pg, url);
    QVERIFY(locker.exec(QStringLiteral("SET idle_in_transaction_session_timeout = '5s'")));
    QVERIFY(locker.exec(QStringLiteral("BEGIN")));
    QVERIFY(locker.exec(QStringLiteral("SELECT * FROM t000 WHERE l000 = 2 FOR UPDATE")));
    auto db = OpenListDatabase(kWs, url);
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=2"));
    rs->edit();
    rs->setField(QStringLiteral("L002"), 5);
    QElapsedTimer t;
    t.start();
    QCOMPARE(retryableFailure([&] { rs->update(); }), QString());
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    // Inside a transaction the same, and the transaction stays usable for other rows.
    {
        Transaction tx(*db);
        QCOMPARE(retryableFailure([&] { db->execute(QStringLiteral("UPDATE T000 SET L002 = 6 WHERE L000 = 2")); }),
                 QString());
        db->execute(QStringLiteral("UPDATE T000 SET L002 = 7 WHERE L000 = 1"));
        tx.commit();
    }
    // Queued, the wait's failure comes with the commit, as retryable, and the transaction's
    // other rows go with it.
    QCOMPARE(retryableFailure([&] {
                 Transaction tx(*db);
                 db->executeQueued(QStringLiteral("UPDATE T000 SET L002 = ? WHERE L000 = ?"), {8, 3});
                 db->executeQueued(QStringLiteral("UPDATE T000 SET L002 = ? WHERE L000 = ?"), {8, 2});
                 tx.commit();
             }),
             QString());
    QVERIFY(locker.exec(QStringLiteral("ROLLBACK")));
    PgRaw check(*m_pg, url);
    QCOMPARE(check.value(QStringLiteral("SELECT coalesce(l002, -1) FROM t000 WHERE l000 = 3")).toInt(), -1);
    QCOMPARE(check.value(QStringLiteral("SELECT coalesce(l002, -1) FROM t000 WHERE l000 = 2")).toInt(), -1);
    QCOMPARE(check.value(QStringLiteral("SELECT l002 FROM t000 WHERE l000 = 1")).toInt(), 7);
}

void TestDatabase::rowChangedElsewhere()
{
    // A row another connection changed after it was read is not overwritten: the edit
    // fails and the other writer's value stays. The layer's own writes keep the row named.
    REQUIRE_SERVER();
    const QString url = makeList(newTarget(kPostgres));
    auto db = OpenListDatabase(kWs, url);
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=2"));
    PgRaw other(*m_pg, url);
    QVERIFY(other.exec(QStringLiteral("UPDATE t000 SET l002 = 7 WHERE l000 = 2")));
    rs->edit();
    rs->setField(QStringLiteral("L002"), 9);
    QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->deleteRow());
    QCOMPARE(other.value(QStringLiteral("SELECT l002 FROM t000 WHERE l000 = 2")).toInt(), 7);

    auto again = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE L000=2"));
    for (const int v : {10, 11}) {
        again->edit();
        again->setField(QStringLiteral("L002"), v);
        again->update();
    }
    QCOMPARE(other.value(QStringLiteral("SELECT l002 FROM t000 WHERE l000 = 2")).toInt(), 11);
    again->deleteRow();
    QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM t000")).toInt(), 2);
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
