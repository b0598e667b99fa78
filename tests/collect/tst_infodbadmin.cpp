// qvn-admin create-info-db and show-info: a database the collection run finds and
// accepts, never a replaced file, and one program number's rows with the two kinds of
// list apart. qvn-admin migrate-inhouse: an in-house SQLite database copied whole and
// proven, never into a database that holds tables.
#include "authoring/cdtable.h"
#include "authoring/tablecopy.h"
#include "collect/infodb.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "support/adminprocess.h"
#include "support/files.h"
#include "support/enginerows.h"
#include "lists/listdb.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using qvn::test::fileHash;
using qvn::test::PgServer;

namespace {

using Run = qvn::test::AdminRun;
Run admin(const QStringList &args) { return qvn::test::runAdmin(args); }

// An update-information database with awkward values, and a CD configuration table (a
// Japanese name and columns, a date column) in the same file.
void fillInhouse(const QString &path)
{
    auto db = CreateUpdateInfoDatabase(Workspace{}, path);
    Transaction t(*db);
    db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, D000, L000, M900) VALUES (?, ?, ?, ?, ?)"),
                {123, QStringLiteral("速度"), QVariant(), 5000, QStringLiteral("line1\nline2\ttab\\")});
    db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, D000) VALUES (123, NULL, '2026-12-07 09:00:00')"));
    db->execute(QStringLiteral("INSERT INTO T001_dload (L010, A000, D000) VALUES (123, '', '2026-12-07 09:00:01')"));
    for (int i = 0; i < 1200; ++i)
        db->execute(QStringLiteral("INSERT INTO T000_QV (L010, A014, A013, M012, D001, L001, I000) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {i % 7, QStringLiteral("sub\\"), QStringLiteral("it's-%1.dat").arg(i), QStringLiteral("prog/"),
                     QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i), i * 1000, i % 3});
    db->execute(QStringLiteral("INSERT INTO T000_dload (L010, A014, A013) VALUES (9, NULL, NULL)"));
    const QString table = CdConfigTableName(QStringLiteral("rent1.example"), QStringLiteral("www/dload/")).value();
    CreateCdConfigTable(*db, table);
    db->execute(QStringLiteral("INSERT INTO %1 (ＣＤ, サイト区分, ファイル名, サイズ, 更新日時, 状態) VALUES (2, NULL, ?, 321, ?, ?)")
                    .arg(table),
                {QStringLiteral("o'brien.dat"), QDateTime(QDate(2026, 12, 1), QTime(10, 0)), QStringLiteral("正常")});
    t.commit();
}

}  // namespace

class TstInfoDbAdmin : public QObject
{
    Q_OBJECT

private slots:
    void digestTellsRowsApart();
    void migrate_data();
    void migrate();
    void createOnServer();
    void migrateTakesNoSqlFromTheFile_data();
    void migrateTakesNoSqlFromTheFile();
    void hostileCdTableNames();

    // A password written into a URL, in any of the forms the client library would read
    // (or nearly), is refused and never repeated, whichever command is given it.
    void passwordNeverShown_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addRow("user-part") << "postgresql://qvn:s3cret@127.0.0.1:1/inhouse";
        QTest::addRow("parameter") << "postgresql://qvn@127.0.0.1:1/inhouse?password=s3cret";
        QTest::addRow("encoded-name") << "postgresql://qvn@127.0.0.1:1/inhouse?%70assword=s3cret";
        QTest::addRow("capitals") << "postgres://qvn@127.0.0.1:1/inhouse?sslmode=disable&PASSWORD=s3cret";
        QTest::addRow("encoded-separator") << "postgresql://qvn@127.0.0.1:1/inhouse?%70assword%3Ds3cret";
    }
    void passwordNeverShown()
    {
        QFETCH(QString, url);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("info.MDB"));
        CreateUpdateInfoDatabase(Workspace{}, file)->close();
        const QList<QStringList> commands = {
            {QStringLiteral("create-info-db"), url},
            {QStringLiteral("show-info"), url, QStringLiteral("1")},
            {QStringLiteral("migrate-inhouse"), url, dir.filePath(QStringLiteral("copy.MDB"))},
            {QStringLiteral("migrate-inhouse"), file, url},
            {QStringLiteral("report"), url, dir.filePath(QStringLiteral("report.html"))},
        };
        for (const QStringList &command : commands) {
            const Run r = admin(command);
            QVERIFY2(r.code == 1, qPrintable(command.first() + u' ' + QString::number(r.code) + u' ' + r.err));
            QVERIFY2(!r.err.isEmpty(), qPrintable(command.first()));
            QVERIFY2(!(r.out + r.err).contains(QLatin1String("s3cret")), qPrintable(command.first() + u' ' + r.err));
        }
    }

    void createThenShow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("JX/サポート課/更新情報.MDB"));
        const Run created = admin({QStringLiteral("create-info-db"), path});
        QCOMPARE(created.code, 0);
        // The customers' records are the maker's alone.
        QCOMPARE((QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser)).toInt(),
                 (QFileDevice::ReadOwner | QFileDevice::WriteOwner).toInt());

        // Where the collection run looks for it, with the share written in another case.
        QvnConfig config;
        config.inhouseServer = dir.path();
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("JX"), QStringLiteral("jx")));
        const UpdateInfoLocation where = LocateUpdateInfoDatabase(config);
        QVERIFY2(where.found, qPrintable(where.path));
        const QString found = dir.filePath(QStringLiteral("jx/サポート課/更新情報.MDB"));
        QCOMPARE(where.path, found);

        {
            auto db = OpenListDatabase(Workspace{}, found);
            auto rs = db->openRecordset(QStringLiteral("SELECT name FROM sqlite_master ORDER BY name"));
            QStringList names;
            for (; !rs->eof(); rs->moveNext())
                names << rs->field(QStringLiteral("name")).toString();
            QCOMPARE(names, (QStringList{"T000_QV", "T000_QV_key", "T000_dload", "T000_dload_key", "T001_QV",
                                         "T001_QV_key", "T001_dload", "T001_dload_key"}));
            db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, L000) VALUES (123, '速度', 5000)"));
            db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, L000) VALUES (456, '速度', 4560)"));
            db->execute(QStringLiteral("INSERT INTO T000_dload (L010, A014, A013, L002) VALUES (123, 'a\\', ?, 77)"),
                        {QStringLiteral("it's.dat")});
        }

        // An existing file is never replaced.
        const QByteArray before = fileHash(found);
        const Run again = admin({QStringLiteral("create-info-db"), found});
        QCOMPARE(again.code, 1);
        QVERIFY2(again.err.contains(QStringLiteral("exists")), qPrintable(again.err));
        QCOMPARE(fileHash(found), before);

        const Run shown = admin({QStringLiteral("show-info"), found, QStringLiteral("123")});
        QCOMPARE(shown.code, 0);
        const QString out = shown.out;
        const qsizetype qvEvents = out.indexOf(QStringLiteral("T001_QV (1 rows)"));
        const qsizetype qvFiles = out.indexOf(QStringLiteral("T000_QV (0 rows)"));
        const qsizetype dlEvents = out.indexOf(QStringLiteral("T001_dload (0 rows)"));
        const qsizetype dlFiles = out.indexOf(QStringLiteral("T000_dload (1 rows)"));
        QVERIFY2(qvEvents >= 0 && qvEvents < qvFiles && qvFiles < dlEvents && dlEvents < dlFiles, qPrintable(out));
        QVERIFY2(out.indexOf(QStringLiteral("5000")) > qvEvents && out.indexOf(QStringLiteral("5000")) < qvFiles,
                 qPrintable(out));
        QVERIFY2(out.indexOf(QStringLiteral("it's.dat")) > dlFiles, qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("4560")), qPrintable(out));

        QCOMPARE(admin({QStringLiteral("show-info"), found, QStringLiteral("12x")}).code, 2);
        QCOMPARE(admin({QStringLiteral("show-info"), dir.filePath(QStringLiteral("none.MDB")), QStringLiteral("1")}).code, 1);
    }
};


// The digest that proves a copy: the same rows in another order give the same digest;
// a changed value, a NULL instead of an empty text, or a row more do not.
void TstInfoDbAdmin::digestTellsRowsApart()
{
    QTemporaryDir dir;
    auto make = [&](const QString &name, const QList<QVariantList> &rows) {
        auto db = Database::create(Workspace{}, dir.filePath(name), ListConnectString());
        db->execute(QStringLiteral("CREATE TABLE T001_QV (L010 INTEGER, A000 TEXT, D000 TEXT, L000 INTEGER, M900 TEXT)"));
        for (const QVariantList &r : rows)
            db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, D000) VALUES (?, ?, ?)"), r);
        return DigestTable(*db, QStringLiteral("T001_QV"), {"L010", "A000", "D000", "L000", "M900"});
    };
    const QVariant date = QStringLiteral("2026-12-07 09:00:00");
    const TableDigest base = make("a", {{1, "x", date}, {2, "", QVariant()}});
    QCOMPARE(base.rows, 2);
    QCOMPARE(base.sha256.size(), 64);
    QCOMPARE(make("b", {{2, "", QVariant()}, {1, "x", date}}).sha256, base.sha256);
    QVERIFY(make("c", {{1, "x", date}, {2, QVariant(), QVariant()}}).sha256 != base.sha256);
    QVERIFY(make("d", {{1, "y", date}, {2, "", QVariant()}}).sha256 != base.sha256);
    QVERIFY(make("e", {{1, "x", QStringLiteral("2026-12-07 09:00:01")}, {2, "", QVariant()}}).sha256 != base.sha256);
    QVERIFY(make("f", {{1, "x\t", date}, {2, "", QVariant()}}).sha256
            != make("g", {{1, "x\\t", date}, {2, "", QVariant()}}).sha256);
    const TableDigest more = make("h", {{1, "x", date}, {2, "", QVariant()}, {2, "", QVariant()}});
    QCOMPARE(more.rows, 3);
    QVERIFY(more.sha256 != base.sha256);
}

// migrate-inhouse copies every table with its rows and keys, proves it, and refuses a
// target that already holds tables (leaving it as it was).
void TstInfoDbAdmin::migrate_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TstInfoDbAdmin::migrate()
{
    QFETCH(QString, engine);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("更新情報.MDB"));
    fillInhouse(source);
    QString target;
    std::unique_ptr<PgServer> pg;
    if (engine == u"file") {
        target = dir.filePath(QStringLiteral("copy.MDB"));
    } else {
        START_OWN_POSTGRES(pg, QStringLiteral("inhouse"), target);
    }

    const Run moved = admin({QStringLiteral("migrate-inhouse"), source, target});
    QVERIFY2(moved.code == 0, qPrintable(moved.out + moved.err));
    QVERIFY2(moved.out.contains(QStringLiteral("verified: 5 tables")), qPrintable(moved.out));
    QCOMPARE(moved.out.count(QStringLiteral("  same\n")), 5);
    QVERIFY2(moved.out.contains(QStringLiteral("T000_QV  source rows=1200 ")), qPrintable(moved.out));

    {
        // What the collection and the publishing run will find there.
        auto db = OpenListDatabase(Workspace{}, target);
        QCOMPARE(EnsureUpdateInfoIndexes(*db).duplicated, QStringList{});
        auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T001_QV WHERE L010 = 123 AND A000 = ?"),
                                    {QStringLiteral("速度")});
        QCOMPARE(rs->field(QStringLiteral("M900")).toString(), QStringLiteral("line1\nline2\ttab\\"));
        QVERIFY(rs->field(QStringLiteral("D000")).isNull());
        rs = db->openRecordset(QStringLiteral("SELECT * FROM T000_QV WHERE A013 = ?"), {QStringLiteral("it's-61.dat")});
        QCOMPARE(rs->field(QStringLiteral("D001")).toDateTime(), QDateTime(QDate(2026, 1, 1), QTime(0, 1, 1)));
        QCOMPARE(rs->field(QStringLiteral("L001")).toInt(), 61000);
        const QString table = CdConfigTableName(QStringLiteral("rent1.example"), QStringLiteral("www/dload/")).value();
        rs = db->openRecordset(QStringLiteral("SELECT * FROM %1 WHERE ファイル名 = ?").arg(table), {QStringLiteral("o'brien.dat")});
        QCOMPARE(rs->field(QStringLiteral("更新日時")).toDateTime(), QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
        QCOMPARE(rs->field(QStringLiteral("状態")).toString(), QStringLiteral("正常"));
        // The unique row key came along: a second row of a key is refused.
        QVERIFY_THROWS_EXCEPTION(DbError, db->execute(QStringLiteral("INSERT INTO T000_dload (L010, A014, A013) VALUES (9, NULL, NULL)")));
    }

    // A target that holds tables is never written to.
    const Run again = admin({QStringLiteral("migrate-inhouse"), source, target});
    QCOMPARE(again.code, 1);
    QVERIFY(!again.out.contains(QStringLiteral("copied")));
    auto db = OpenListDatabase(Workspace{}, target);
    QCOMPARE(DigestTable(*db, QStringLiteral("T000_QV"), {"L010", "A013", "A014"}).rows, 1200);
}

// The source file's schema is data: a declared type that is not a type name, or an
// index over expressions the program does not make itself, is refused (exit 1) and the
// target is left without tables; nothing of the file's SQL text is run.
void TstInfoDbAdmin::migrateTakesNoSqlFromTheFile_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("error");
    QTest::newRow("type") << QStringLiteral("CREATE TABLE t (a \"INTEGER) ; DROP TABLE T001_QV; --\")")
                          << QStringLiteral("declares a type that is not a type name");
    QTest::newRow("expression-index") << QStringLiteral("CREATE INDEX evil ON T001_QV (lower(A000))")
                                      << QStringLiteral("is not one this program makes");
    QTest::newRow("partial-index") << QStringLiteral("CREATE INDEX evil ON T001_QV (A000) WHERE L010 > 1")
                                   << QStringLiteral("is not one this program makes");
}

void TstInfoDbAdmin::migrateTakesNoSqlFromTheFile()
{
    QFETCH(QString, schema);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("更新情報.MDB"));
    fillInhouse(source);
    {
        auto db = Database::open(Workspace{}, source, false, false, ListConnectString());
        db->execute(schema);
    }
    const QString target = dir.filePath(QStringLiteral("copy.MDB"));
    const Run moved = admin({QStringLiteral("migrate-inhouse"), source, target});
    QCOMPARE(moved.code, 1);
    QVERIFY2(moved.err.contains(error), qPrintable(moved.err));
    if (QFileInfo::exists(target)) {
        auto db = Database::open(Workspace{}, target, false, true, ListConnectString());
        QCOMPARE(UserTables(*db), QStringList{});
    }
}

// create-master and add-cd-files name the CD configuration table from their host and
// path: a text that is not a host or path name is refused and makes no table.
void TstInfoDbAdmin::hostileCdTableNames()
{
    QTemporaryDir dir;
    const QString master = dir.filePath(QStringLiteral("Master.accdb"));
    QVERIFY(admin({QStringLiteral("create-master"), master, QStringLiteral("rent1.example"), QStringLiteral("www/dload/")}).code == 0);
    const QString manifest = dir.filePath(QStringLiteral("cd.csv"));
    QVERIFY(qvn::test::writeFile(manifest, "2,A,URL=x;UserName=u;Password=p;,www/dload/,/in/,sub/,a.dat,1\n"));
    for (const QString &host : {QStringLiteral("rent1.example\" UNION SELECT 1 --"), QStringLiteral("rent1;example"),
                                QStringLiteral("rent1 example")}) {
        for (const QString &command : {QStringLiteral("create-master"), QStringLiteral("add-cd-files")}) {
            QStringList args{command};
            if (command == u"add-cd-files")
                args << QStringLiteral("--key-a") << QStringLiteral("5A") << QStringLiteral("--key-b") << QStringLiteral("3C");
            args << master << host << QStringLiteral("www/dload/");
            if (command == u"add-cd-files")
                args << manifest;
            const Run r = admin(args);
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("cannot name a CD configuration table")), qPrintable(r.err));
        }
    }
    auto db = Database::open(Workspace{}, master, false, true, ListConnectString());
    QCOMPARE(UserTables(*db), QStringList{QStringLiteral("T_CD構成ファイル_rent1_example_www_dload_")});
}

// create-info-db on a server: the tables and unique keys in an empty database, never in
// one that holds tables; show-info reads it there.
void TstInfoDbAdmin::createOnServer()
{
    std::unique_ptr<PgServer> pg;
    QString url;
    START_OWN_POSTGRES(pg, QStringLiteral("info"), url);
    const Run created = admin({QStringLiteral("create-info-db"), url});
    QVERIFY2(created.code == 0, qPrintable(created.err));
    {
        auto db = OpenListDatabase(Workspace{}, url);
        QCOMPARE(EnsureUpdateInfoIndexes(*db).duplicated, QStringList{});
        db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, L000) VALUES (123, NULL, 5000)"));
        QVERIFY_THROWS_EXCEPTION(DbError, db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000) VALUES (123, NULL)")));
    }
    const Run again = admin({QStringLiteral("create-info-db"), url});
    QCOMPARE(again.code, 1);
    const Run shown = admin({QStringLiteral("show-info"), url, QStringLiteral("123")});
    QVERIFY2(shown.code == 0, qPrintable(shown.err));
    QVERIFY2(shown.out.contains(QStringLiteral("T001_QV (1 rows)")) && shown.out.contains(QStringLiteral("5000")),
             qPrintable(shown.out));
}

QTEST_GUILESS_MAIN(TstInfoDbAdmin)
#include "tst_infodbadmin.moc"
