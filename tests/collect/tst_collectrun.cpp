// The collection run (mode 3) end to end: lists fetched from a local pyftpdlib site into
// the download folder and copied into a real update-information database: a SQLite file
// on an in-house share folder, and (the same cases again) a database on a PostgreSQL
// server that qvn.conf's [inhouse] update_info_db names.
#include "collect/collectrun.h"
#include "collect/infodb.h"
#include "platform/db/database.h"
#include "base/runerror.h"
#include "support/files.h"
#include "support/ftpwindow.h"
#include "support/installfixture.h"
#include "support/enginerows.h"
#include "support/largelist.h"
#include "support/pyftpserver.h"
#include "support/scripteddialogs.h"
#include "lists/listdb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

using namespace qvn;
using namespace qvn::test;

namespace {

// The in-house primary host's fixed login (site index 0).
const QStringList kSite0{QStringLiteral("--user"), QStringLiteral("jx-sv"), QStringLiteral("--password"),
                         QStringLiteral("ravpeck2846")};
const QString kFinished = QStringLiteral("ダウンロード情報の収集が終了しました。 ->");
const QString kDownloadFailed = QStringLiteral("リストデータのダウンロードに失敗しました。");
const QString kLongName = QStringLiteral("ファイル名が255バイトを越えています。255バイト以上は切り捨てられます。　->");
const QString kLongFolder =
    QStringLiteral("コピー先フォルダー名が255バイトを越えています。255バイト以上は切り捨てられます。　->");
const QString kDamaged = QStringLiteral("ダウンロード情報を取り込めないリストです（スキップします）: ");
const QString kUnreadable = QStringLiteral("リストを最後まで読めないため取り込みません（スキップします）: ");
const QString kUnsafe = QStringLiteral("ファイル名が不正なため取得しません: ");
const QDateTime kDate(QDate(2026, 3, 4), QTime(5, 6, 7));

// The engines every case runs on, and the PostgreSQL row's server.
EngineRows engines;

struct Event
{
    QVariant name;   // A000
    QVariant speed;  // L000
    QVariant note;   // M900
};

struct File
{
    File(const QVariant &folder, const QVariant &name, qint32 localSize,
         const QVariant &subFolder = QStringLiteral("prog/"))
        : folder(folder), name(name), localSize(localSize), subFolder(subFolder)
    {
    }
    QVariant folder;     // M014
    QVariant name;       // M013
    qint32 localSize;    // L002
    QVariant subFolder;  // M012
};

// A customer's list database as the installation leaves it. withFiles false leaves out
// T000 (a broken upload).
void writeList(const QString &path, const QList<Event> &events, const QList<File> &files, bool withFiles = true)
{
    QFile::remove(path);
    auto db = Database::create(Workspace{}, path, ListConnectString());
    if (withFiles) {
        CreateListTables(*db);
    } else {
        db->execute(QStringLiteral("CREATE TABLE T001 (A000 TEXT, D000 TEXT, L000 INTEGER, M900 TEXT)"));
    }
    Transaction t(*db);
    auto ev = db->openRecordset(QStringLiteral("T001"));
    for (const Event &e : events) {
        ev->addNew();
        ev->setField("A000", e.name);
        ev->setField("D000", kDate);
        ev->setField("L000", e.speed);
        ev->setField("M900", e.note);
        ev->update();
    }
    if (withFiles) {
        auto rs = db->openRecordset(QStringLiteral("T000"));
        int n = 0;
        for (const File &f : files) {
            rs->addNew();
            rs->setField("L000", ++n);
            rs->setField("M010", QStringLiteral("00AB"));
            rs->setField("M011", QStringLiteral("www/dload/"));
            rs->setField("M012", f.subFolder);
            rs->setField("M013", f.name);
            rs->setField("M014", f.folder);
            rs->setField("D000", kDate);
            rs->setField("D001", kDate.addDays(1));
            rs->setField("L001", 1000);
            rs->setField("L002", f.localSize);
            rs->setField("I000", 0);
            rs->setField("I001", 2);
            rs->update();
        }
    }
    t.commit();
}

QByteArray listBytes(const QList<Event> &events, const QList<File> &files)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.mdb"));
    writeList(path, events, files);
    return readFile(path);
}

// The rows of one table for a program number, in the order they were added, as
// "COLUMN=value" texts of the given columns (NULL shows as "<null>"). A PostgreSQL table
// keeps no order of addition: its rows come sorted (and Collector::expect sorts what
// they are compared with).
QStringList rowsOf(const QString &info, const QString &table, qint32 programNo, const QStringList &columns)
{
    auto db = Database::open(Workspace{}, info, false, true, ListConnectString());
    QStringList rows;
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM %1 WHERE L010 = ?").arg(table)
                                    + (EngineRows::onPostgres() ? QString() : QStringLiteral(" ORDER BY rowid")),
                                {programNo});
    for (; !rs->eof(); rs->moveNext()) {
        QStringList cells;
        for (const QString &c : columns) {
            const QVariant v = rs->field(c);
            cells << c + u'=' + (v.isNull() ? QStringLiteral("<null>") : v.toString());
        }
        rows << cells.join(u' ');
    }
    if (EngineRows::onPostgres())
        rows.sort();
    return rows;
}

// An installation of the maker's machine: site 0 on the local server, the in-house server
// folder with the share written "jx" (the run asks for "JX"), and an update-information
// database on it; in the PostgreSQL rows a fresh database on the server instead, which
// qvn.conf names.
struct Collector
{
    InstallFixture fx;
    ScriptedDialogs dialogs;
    QString log;
    QString caption;
    QString target;  // the update-information database: infoPath(), or the database's URL

    Collector(bool createInfo = true)
    {
        static int databases = 0;
        fx.inst.SiteIndex = 0;
        fx.inst.config.host[0] = QStringLiteral("127.0.0.1");
        fx.inst.config.inhouseServer = inhouse();
        fx.inst.DbWorkspace.busyTimeoutMs = 200;
        QDir().mkpath(QFileInfo(infoPath()).absolutePath());
        target = infoPath();
        if (EngineRows::onPostgres()) {
            target = engines.server()->createDatabase(QStringLiteral("collect%1").arg(++databases));
            fx.inst.config.updateInfoDb = target;
        }
        if (createInfo)
            CreateUpdateInfoDatabase(fx.inst.DbWorkspace, target)->close();
    }
    QString inhouse() const { return fx.base() + QStringLiteral("/inhouse"); }
    QString infoPath() const { return inhouse() + QStringLiteral("/jx/サポート課/更新情報.MDB"); }
    // Rows as rows() gives them back.
    QStringList expect(QStringList rows) const
    {
        if (EngineRows::onPostgres())
            rows.sort();
        return rows;
    }

    void run(quint16 port)
    {
        FtpWindow fw(port);
        const auto keep = qScopeGuard([&] {
            log = fw.w.txtLog();
            caption = fw.w.lblFileName.Caption();
        });
        CollectRun(fx.inst, fw.w);
    }
    QStringList boxes() const
    {
        QStringList texts;
        for (const auto &b : dialogs.boxes)
            texts << b.text;
        return texts;
    }
    QStringList rows(const QString &table, qint32 programNo, const QStringList &columns) const
    {
        return rowsOf(target, table, programNo, columns);
    }
};

QString finalBox() { return kFinished + QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")); }

const QStringList kEventCols{QStringLiteral("A000"), QStringLiteral("L000"), QStringLiteral("M900")};
const QStringList kFileCols{QStringLiteral("A014"), QStringLiteral("A013"), QStringLiteral("L002"),
                            QStringLiteral("M900")};

}  // namespace

class TstCollectRun : public QObject
{
    Q_OBJECT

private slots:
    // One table of engines for every case.
    void initTestCase_data() { EngineRows::addRows(); }
    void initTestCase()
    {
        engines.start();
    }
    void cleanupTestCase() { engines.stop(); }

    // QV and dload lists of one program number go to their own tables; a second run edits
    // every row instead of adding it again (apostrophes, empty and NULL keys included);
    // rows no list mentions stay; the run's own boxes and caption.
    void keptApartAndEditedAgain()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        // A database made by another tool, without the row-key indexes: the run adds them.
        {
            auto db = Database::open(Workspace{}, c.target, false, false, ListConnectString());
            for (const QString t : {"T000_QV", "T001_QV", "T000_dload", "T001_dload"})
                db->execute(QStringLiteral("DROP INDEX %1_key").arg(t));
            db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, L000) VALUES (456, '速度', 1)"));
            db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, L000) VALUES (123, 'チェック開始', 9)"));
        }
        const QList<File> qvFiles{{QStringLiteral("sys\\"), QStringLiteral("qv.exe"), 10},
                                  {QStringLiteral("data\\"), QStringLiteral("it's.dat"), 20},
                                  {QString(""), QStringLiteral("empty-folder.dat"), 30},
                                  {QVariant(), QVariant(), 40}};
        PyFtpServer server(kSite0);
        server.writeFile("data/QV_000123.mdb",
                         listBytes({{QStringLiteral("速度"), 5000, {}}, {QVariant(), 1, QStringLiteral("x")}}, qvFiles));
        server.writeFile("data/dload_000123.mdb",
                         listBytes({{QStringLiteral("速度"), 7000, {}}},
                                   {{QStringLiteral("sys\\"), QStringLiteral("qv.exe"), 99}}));
        QVERIFY2(server.start(), qPrintable(server.error()));

        c.run(server.port());
        QCOMPARE(c.boxes(), QStringList{finalBox()});
        QCOMPARE(c.dialogs.boxes[0].title, QStringLiteral("Qvn"));
        QCOMPARE(c.caption, QStringLiteral("dload_000123.mdbダウンロード情報更新"));
        QCOMPARE(readFile(c.fx.dload() + "QV_000123.mdb"), server.readFile("data/QV_000123.mdb"));
        const QStringList qvEvents{"A000=チェック開始 L000=9 M900=<null>", "A000=速度 L000=5000 M900=<null>",
                                   "A000=<null> L000=1 M900=x"};
        QCOMPARE(c.rows("T001_QV", 123, kEventCols), c.expect(qvEvents));
        QCOMPARE(c.rows("T001_dload", 123, kEventCols), QStringList{"A000=速度 L000=7000 M900=<null>"});
        QCOMPARE(c.rows("T000_dload", 123, kFileCols), QStringList{"A014=sys\\ A013=qv.exe L002=99 M900=<null>"});
        QCOMPARE(c.rows("T001_QV", 456, kEventCols), QStringList{"A000=速度 L000=1 M900=<null>"});
        {
            auto db = Database::open(Workspace{}, c.target, false, true, ListConnectString());
            auto rs = db->openRecordset(
                EngineRows::onPostgres() ? QStringLiteral("SELECT DISTINCT indexname AS name FROM pg_indexes WHERE schemaname = current_schema()")
                             : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"));
            QStringList indexes;
            for (; !rs->eof(); rs->moveNext())
                indexes << rs->field("name").toString();
            QStringList want{"T000_QV_key", "T000_dload_key", "T001_QV_key", "T001_dload_key"};
            if (EngineRows::onPostgres()) {  // names folded to lower case there
                for (QString &i : want)
                    i = i.toLower();
                want.sort();
                indexes.sort();
            }
            QCOMPARE(indexes, want);
        }

        // The customer's next upload: new sizes and speed, same keys.
        QList<File> changed = qvFiles;
        for (File &f : changed)
            f.localSize += 1;
        server.writeFile("data/QV_000123.mdb",
                         listBytes({{QStringLiteral("速度"), 6000, {}}, {QVariant(), 2, QStringLiteral("y")}}, changed));
        c.dialogs.boxes.clear();
        c.run(server.port());
        QCOMPARE(c.boxes(), QStringList{finalBox()});
        QCOMPARE(c.rows("T001_QV", 123, kEventCols),
                 c.expect({"A000=チェック開始 L000=9 M900=<null>", "A000=速度 L000=6000 M900=<null>",
                           "A000=<null> L000=2 M900=y"}));
        QCOMPARE(c.rows("T000_QV", 123, kFileCols),
                 c.expect({"A014=sys\\ A013=qv.exe L002=11 M900=<null>", "A014=data\\ A013=it's.dat L002=21 M900=<null>",
                           "A014= A013=empty-folder.dat L002=31 M900=<null>", "A014=<null> A013=<null> L002=41 M900=<null>"}));
        QCOMPARE(c.rows("T000_dload", 123, kFileCols), QStringList{"A014=sys\\ A013=qv.exe L002=99 M900=<null>"});
    }

    // A database whose table already repeats a row key (written by another tool): nothing
    // is deleted, the table keeps a plain index and is named in the log, its rows are
    // looked up and edited as before, and the other tables get their unique keys.
    void repeatedKeysKept()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        {
            auto db = Database::open(Workspace{}, c.target, false, false, ListConnectString());
            db->execute(QStringLiteral("DROP INDEX T001_QV_key"));
            for (int i = 0; i < 2; ++i)
                db->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000, L000) VALUES (123, '速度', 1)"));
        }
        writeList(c.fx.dload() + "QV_000123.mdb", {{QStringLiteral("速度"), 5000, {}}, {QStringLiteral("チェック開始"), 7, {}}},
                  {{"a\\", "a.dat", 1}});
        PyFtpServer server(kSite0);
        QVERIFY2(server.start(), qPrintable(server.error()));

        c.run(server.port());
        QCOMPARE(c.boxes(), QStringList{finalBox()});
        QCOMPARE(c.log.count(QStringLiteral("更新情報データベースの T001_QV には同じキーの行が複数あるため")), 1);
        QCOMPARE(c.log.count(QStringLiteral("同じキーの行が複数あるため")), 1);
        QStringList speeds = c.rows("T001_QV", 123, kEventCols);
        speeds.sort();
        QCOMPARE(speeds, (QStringList{"A000=チェック開始 L000=7 M900=<null>", "A000=速度 L000=1 M900=<null>",
                                      "A000=速度 L000=5000 M900=<null>"}));
        QCOMPARE(c.rows("T000_QV", 123, kFileCols), QStringList{"A014=a\\ A013=a.dat L002=1 M900=<null>"});
        auto db = Database::open(Workspace{}, c.target, false, false, ListConnectString());
        QCOMPARE(EnsureUpdateInfoIndexes(*db).duplicated, QStringList{"T001_QV"});
        // The other tables refuse a second row of a key.
        QVERIFY_THROWS_EXCEPTION(DbError, db->execute(QStringLiteral("INSERT INTO T000_QV (L010, A014, A013) VALUES (123, 'a\\', 'a.dat')")));
    }

    // A list longer than one statement's rows whose keys repeat, within one statement's
    // rows and across two: the later row's values win, one row per key, on both engines;
    // a second run finds the same rows.
    void keysRepeatedAcrossStatements()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        QList<File> files;
        for (int i = 1; i <= 250; ++i)
            files.append({QStringLiteral("d\\"), QStringLiteral("f%1.dat").arg(i), i});
        files[149] = {QStringLiteral("d\\"), QStringLiteral("f149.dat"), 9150};  // the row after f149.dat
        files[200] = {QStringLiteral("d\\"), QStringLiteral("f1.dat"), 9001};    // two hundred rows after
        writeList(c.fx.dload() + "QV_000123.mdb", {{QStringLiteral("速度"), 1, {}}}, files);
        PyFtpServer server(kSite0);
        QVERIFY2(server.start(), qPrintable(server.error()));
        for (int run = 1; run <= 2; ++run) {
            c.dialogs.boxes.clear();
            c.run(server.port());
            QCOMPARE(c.boxes(), QStringList{finalBox()});
            const QStringList got = c.rows("T000_QV", 123, kFileCols);
            QCOMPARE(got.size(), 248);
            for (const char *row : {"A014=d\\ A013=f1.dat L002=9001 M900=<null>", "A014=d\\ A013=f149.dat L002=9150 M900=<null>",
                                    "A014=d\\ A013=f200.dat L002=200 M900=<null>", "A014=d\\ A013=f250.dat L002=250 M900=<null>"})
                QVERIFY2(got.contains(QString::fromUtf8(row)), row);
        }
    }

    // Long names and folders: the warnings (folder first), what A013 and A014 keep, and
    // that a second run finds the row again, also for names longer than what is kept.
    void longNames_data()
    {
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<int>("folderLength");
        QTest::addColumn<QStringList>("warnings");  // per run: "folder", "name"
        QTest::addColumn<int>("rowsAfterTwoRuns");
        QTest::addRow("short") << 127 << 10 << QStringList{} << 1;
        QTest::addRow("name-128") << 128 << 10 << QStringList{"name"} << 1;
        QTest::addRow("name-200") << 200 << 10 << QStringList{"name"} << 1;
        QTest::addRow("name-255") << 255 << 10 << QStringList{"name"} << 1;
        QTest::addRow("name-300") << 300 << 10 << QStringList{"name"} << 1;
        QTest::addRow("folder-200") << 10 << 200 << QStringList{"folder"} << 1;
        QTest::addRow("both-300") << 300 << 300 << QStringList{"folder", "name"} << 1;
    }
    void longNames()
    {
        QFETCH(int, nameLength);
        QFETCH(int, folderLength);
        QFETCH(QStringList, warnings);
        QFETCH(int, rowsAfterTwoRuns);
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        const QString name = QString(nameLength - 4, u'名') + QStringLiteral(".dat");
        const QString folder = QString(folderLength - 1, u'f') + u'\\';
        const QString subFolder = QStringLiteral("remote/sub/");
        writeList(c.fx.dload() + "QV_000123.mdb", {}, {{folder, name, 1, subFolder}});
        PyFtpServer server(kSite0);
        QVERIFY2(server.start(), qPrintable(server.error()));

        QStringList expected;
        for (const QString &w : warnings)
            expected << (w == u"folder" ? kLongFolder + subFolder : kLongName + name);
        for (int run = 1; run <= 2; ++run) {
            c.dialogs.boxes.clear();
            c.run(server.port());
            QCOMPARE(c.boxes(), expected + QStringList{finalBox()});
        }
        auto db = Database::open(Workspace{}, c.target, false, true, ListConnectString());
        auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000_QV WHERE L010 = 123"));
        QCOMPARE(rs->recordCount(), rowsAfterTwoRuns);
        QCOMPARE(rs->field("A013").toString(), name.left(255));
        QCOMPARE(rs->field("A014").toString(), folder.left(255));
        QCOMPARE(rs->field("M012").toString(), subFolder);
    }

    // A list can name any number of long names: the first 100 warnings are shown, the
    // others counted in one log line; every row is still written.
    void manyLongNames()
    {
        RUN_ONCE("the warnings do not depend on the engine");
        Collector c;
        QList<File> files;
        for (int i = 0; i < 130; ++i)
            files.append({QStringLiteral("d\\"), QString(200, u'名') + QString::number(i), i});
        writeList(c.fx.dload() + "QV_000123.mdb", {}, files);
        PyFtpServer server(kSite0);
        QVERIFY2(server.start(), qPrintable(server.error()));

        c.run(server.port());
        const QStringList boxes = c.boxes();
        QCOMPARE(boxes.size(), 101);
        QCOMPARE(boxes[0], kLongName + QString(200, u'名') + u'0');
        QCOMPARE(boxes[99], kLongName + QString(200, u'名') + QStringLiteral("99"));
        QCOMPARE(boxes.last(), finalBox());
        QVERIFY2(c.log.contains(QStringLiteral("QV_000123.mdb: ほかに 30 件の長い名前があります（表示を省略しました）\r\n")),
                 qPrintable(c.log.right(500)));
        QCOMPARE(c.rows("T000_QV", 123, kFileCols).size(), 130);
    }

    // A download that breaks, or one that passes the size bound of a list: its message,
    // its partial copy removed, no further downloads, and the lists already in the
    // download folder still collected.
    void failedDownload_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QStringList>("boxesBeforeTheLast");
        QTest::newRow("connection dropped") << QStringList{"--drop-after", "20000"} << QStringList{kDownloadFailed};
        // The session outlives the refused download, and its error flag fails the
        // logout, as after any failed download on a connection that stays up.
        QTest::newRow("list without end") << QStringList{"--endless", "QV_000001.mdb"}
                                          << QStringList{kDownloadFailed, QStringLiteral("ログアウトに失敗しました。")};
    }
    void failedDownload()
    {
        QFETCH(QStringList, fault);
        QFETCH(QStringList, boxesBeforeTheLast);
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        PyFtpServer server(kSite0 + fault);
        server.writeFile("data/QV_000001.mdb", patternBytes(60000));
        server.writeFile("data/QV_000002.mdb", listBytes({{QStringLiteral("速度"), 2, {}}}, {}));
        QVERIFY2(server.start(), qPrintable(server.error()));
        writeList(c.fx.dload() + "dload_000009.mdb", {{QStringLiteral("速度"), 9, {}}}, {});

        c.run(server.port());
        QCOMPARE(c.boxes(), boxesBeforeTheLast + QStringList{finalBox()});
        QVERIFY(!QFile::exists(c.fx.dload() + "QV_000001.mdb"));
        QVERIFY(!QFile::exists(c.fx.dload() + "QV_000002.mdb"));
        QCOMPARE(c.rows("T001_dload", 9, kEventCols), QStringList{"A000=速度 L000=9 M900=<null>"});
        QCOMPARE(c.rows("T001_QV", 2, kEventCols), QStringList{});
    }

    // No login possible (a wrong password): nothing is fetched, the lists present are
    // collected, and only the final message is shown.
    void noLogin()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        PyFtpServer server({QStringLiteral("--user"), QStringLiteral("jx-sv"), QStringLiteral("--password"),
                            QStringLiteral("other")});
        server.writeFile("data/QV_000005.mdb", listBytes({{QStringLiteral("速度"), 1, {}}}, {}));
        QVERIFY2(server.start(), qPrintable(server.error()));
        writeList(c.fx.dload() + "qv_000123.mdb", {{QStringLiteral("速度"), 123, {}}}, {});

        c.run(server.port());
        QCOMPARE(c.boxes(), QStringList{finalBox()});
        QVERIFY(!QFile::exists(c.fx.dload() + "QV_000005.mdb"));
        QCOMPARE(c.rows("T001_QV", 123, kEventCols), QStringList{"A000=速度 L000=123 M900=<null>"});
    }

    // Name-list entries that could name anything: each is skipped with a log line,
    // nothing lands outside the download folder, and the entries after them are fetched.
    void hostileEntries()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        const QStringList hostile{"data/../../evil.mdb", "data/../evil.mdb", "/tmp/evil.mdb", "data/..\\..\\evil.mdb",
                                  "data/ev\x01il.mdb", "data/ev\til.mdb", "data/..", "data/.", "data/"};
        QStringList args = kSite0;
        for (const QString &h : hostile)
            args << "--nlst-extra" << h;
        args << "--nlst-extra" << "other/QV_000124.mdb";
        PyFtpServer server(args);
        server.writeFile("data/QV_000123.mdb", listBytes({{QStringLiteral("速度"), 123, {}}}, {}));
        server.writeFile("other/QV_000124.mdb", listBytes({{QStringLiteral("速度"), 124, {}}}, {}));
        server.writeFile("evil.mdb", listBytes({{QStringLiteral("速度"), 666, {}}}, {}));
        QVERIFY2(server.start(), qPrintable(server.error()));

        c.run(server.port());
        for (const QString &h : hostile) {
            QString shown = h;
            shown.replace(u'\x01', QStringLiteral("\\x01")).replace(u'\t', QStringLiteral("\\x09"));
            QVERIFY2(c.log.contains(kUnsafe + shown + QStringLiteral("\r\n")), qPrintable(shown));
        }
        QCOMPARE(c.boxes(), QStringList{finalBox()});
        QCOMPARE(c.rows("T001_QV", 123, kEventCols), QStringList{"A000=速度 L000=123 M900=<null>"});
        QCOMPARE(c.rows("T001_QV", 124, kEventCols), QStringList{"A000=速度 L000=124 M900=<null>"});
        QStringList written;
        for (QDirIterator it(c.fx.base(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (!path.startsWith(c.fx.base() + "/config/") && !path.startsWith(c.inhouse() + "/"))
                written << QDir(c.fx.base()).relativeFilePath(path);
        }
        written.sort();
        QCOMPARE(written, (QStringList{"App/Dload/QV_000123.mdb", "App/Dload/QV_000124.mdb"}));
    }

    // Lists that are not databases or lack a table are reported by name and skipped
    // whole; the good lists around them are collected.
    void damagedLists()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        writeList(c.fx.dload() + "QV_000001.mdb", {{QStringLiteral("速度"), 1, {}}}, {{"a\\", "a.dat", 1}});
        writeFile(c.fx.dload() + "QV_000002.mdb", "this is no database");
        writeList(c.fx.dload() + "QV_000003.mdb", {{QStringLiteral("速度"), 3, {}}}, {}, false);
        writeFile(c.fx.dload() + "QV_000004.mdb", QByteArray());
        writeList(c.fx.dload() + "dload_000005.mdb", {{QStringLiteral("速度"), 5, {}}}, {{"b\\", "b.dat", 5}});
        PyFtpServer server(kSite0);
        QVERIFY2(server.start(), qPrintable(server.error()));

        c.run(server.port());
        QCOMPARE(c.boxes(), QStringList{finalBox()});
        for (const char *name : {"QV_000002.mdb", "QV_000003.mdb", "QV_000004.mdb"})
            QVERIFY2(c.log.contains(kDamaged + QString::fromLatin1(name) + QStringLiteral(": ")), name);
        QCOMPARE(c.log.count(kDamaged), 3);
        QCOMPARE(c.rows("T000_QV", 1, kFileCols), QStringList{"A014=a\\ A013=a.dat L002=1 M900=<null>"});
        QCOMPARE(c.rows("T001_QV", 3, kEventCols), QStringList{});  // nothing of a list skipped
        QCOMPARE(c.rows("T000_dload", 5, kFileCols), QStringList{"A014=b\\ A013=b.dat L002=5 M900=<null>"});
    }

    // A list whose rows break off part of the way through (a damaged page well after its
    // first rows, which open and read): what the run wrote of it is rolled back, it is
    // skipped with its log line, the lists around it are collected, and the counts say so.
    void listBreaksOffMidway()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        const QString broken = c.fx.dload() + "QV_000002.mdb";
        QString why;
        const qint64 rows = WriteLargeList(broken, 2 << 20, &why);
        QVERIFY2(rows > 0, qPrintable(why));
        {
            QFile f(broken);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const QByteArray header = f.read(100);
            const int pageSize = (quint8(header[16]) << 8) | quint8(header[17]);
            const qint64 pages = f.size() / pageSize;
            QVERIFY(pages > 100);
            QVERIFY(f.seek((pages * 3 / 4) * pageSize));
            f.write(QByteArray(pageSize, '\xff'));
        }
        {
            // The list opens and its first rows read; only a read to its end fails.
            auto list = OpenReceivedList(Workspace{}, broken, nullptr);
            QCOMPARE(list->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE _rowid_ <= 100"))->recordCount(), 100);
            QVERIFY_THROWS_EXCEPTION(DbError, list->openRecordset(QStringLiteral("SELECT M013 FROM T000")));
        }
        writeList(c.fx.dload() + "QV_000001.mdb", {{QStringLiteral("速度"), 1, {}}}, {{"a\\", "a.dat", 1}});
        writeList(c.fx.dload() + "QV_000003.mdb", {{QStringLiteral("速度"), 3, {}}}, {{"c\\", "c.dat", 3}});
        writeFile(c.fx.dload() + "dload_000004.mdb", "no database");
        PyFtpServer server(kSite0);
        QVERIFY2(server.start(), qPrintable(server.error()));

        c.run(server.port());
        QCOMPARE(c.boxes(), QStringList{finalBox()});
        QCOMPARE(c.log.count(kUnreadable), 1);
        QVERIFY2(c.log.contains(kUnreadable + QStringLiteral("QV_000002.mdb: ")), qPrintable(c.log));
        QCOMPARE(c.log.count(kDamaged), 1);
        QCOMPARE(c.rows("T001_QV", 2, kEventCols), QStringList{});
        QCOMPARE(c.rows("T000_QV", 2, kFileCols), QStringList{});
        QCOMPARE(c.rows("T000_QV", 1, kFileCols), QStringList{"A014=a\\ A013=a.dat L002=1 M900=<null>"});
        QCOMPARE(c.rows("T000_QV", 3, kFileCols), QStringList{"A014=c\\ A013=c.dat L002=3 M900=<null>"});
        QVERIFY2(c.log.endsWith(QStringLiteral("取り込んだリスト: 2、壊れていたリスト: 1、読み切れずスキップしたリスト: 1\r\n")),
                 qPrintable(c.log.right(500)));
    }

    // Values a list may hold that a server's text column cannot: a NUL character in a text
    // (a key column among them) and a blob in a text column. The list is collected on both
    // engines and the list after it too; a second run finds the same rows again. The file
    // keeps the NUL; the server keeps U+FFFD in its place. A blob is read as UTF-8 text (a
    // byte that is not UTF-8 becomes U+FFFD) on both engines.
    void valuesAServerCannotHold_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");  // an SQL expression of the list's engine
        QTest::addColumn<QString>("onFile");
        QTest::addColumn<QString>("onServer");
        const QString nul(QChar(0));
        const QString bad(QChar(0xFFFD));
        QTest::addRow("nul-in-note") << "T000" << "M900" << "CAST(X'610062' AS TEXT)" << "a" + nul + "b"
                                     << "a" + bad + "b";
        QTest::addRow("nul-in-file-key") << "T000" << "M013" << "CAST(X'00612E646174' AS TEXT)" << nul + "a.dat"
                                         << bad + "a.dat";
        QTest::addRow("nul-in-folder-key") << "T000" << "M014" << "CAST(X'615C00' AS TEXT)" << "a\\" + nul
                                           << "a\\" + bad;
        QTest::addRow("nul-in-event-key") << "T001" << "A000" << "CAST(X'E9809F00' AS TEXT)"
                                          << QStringLiteral("速") + nul << QStringLiteral("速") + bad;
        QTest::addRow("blob-in-note") << "T000" << "M900" << "X'6100FF62'" << "a" + nul + bad + "b"
                                      << "a" + bad + bad + "b";
        QTest::addRow("blob-utf8") << "T001" << "M900" << "X'E9809F'" << QStringLiteral("速") << QStringLiteral("速");
    }
    void valuesAServerCannotHold()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QString, onFile);
        QFETCH(QString, onServer);
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        const QString list = c.fx.dload() + "QV_000001.mdb";
        writeList(list, {{QStringLiteral("速度"), 1, {}}}, {{"a\\", "a.dat", 1}});
        {
            auto db = Database::open(Workspace{}, list, false, false, ListConnectString());
            db->execute(QStringLiteral("UPDATE %1 SET %2 = %3").arg(table, column, value));
        }
        writeList(c.fx.dload() + "QV_000002.mdb", {{QStringLiteral("速度"), 2, {}}}, {{"b\\", "b.dat", 2}});
        PyFtpServer server(kSite0);
        QVERIFY2(server.start(), qPrintable(server.error()));

        for (int run = 1; run <= 2; ++run) {
            c.dialogs.boxes.clear();
            c.run(server.port());
            QCOMPARE(c.boxes(), QStringList{finalBox()});
            QVERIFY2(!c.log.contains(kDamaged), qPrintable(c.log));
        }
        const QString target = (table == u"T000" ? QStringLiteral("T000_QV") : QStringLiteral("T001_QV"));
        const QString stored = column == u"M013" ? QStringLiteral("A013")
                               : column == u"M014" ? QStringLiteral("A014")
                                                   : column;
        auto db = Database::open(Workspace{}, c.target, false, true, ListConnectString());
        auto rs = db->openRecordset(QStringLiteral("SELECT %1 AS v FROM %2 WHERE L010 = 1").arg(stored, target));
        QCOMPARE(rs->recordCount(), 1);  // the second run edited the row it wrote
        QCOMPARE(rs->field("v").toString(), EngineRows::onPostgres() ? onServer : onFile);
        QCOMPARE(c.rows("T000_QV", 2, kFileCols), QStringList{"A014=b\\ A013=b.dat L002=2 M900=<null>"});
    }

    // An update-information database that is missing, locked or lacks a table ends the
    // run before anything happens: RunError with the reason, no login, no file fetched,
    // the database unchanged.
    void infoDatabaseUnavailable_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        const QString missing = QStringLiteral("更新情報データベースが見つかりません。");
        const QString unusable = QStringLiteral("更新情報データベースを開けません（使用中か壊れています）。");
        QTest::addRow("no-server") << "no-server" << missing;
        QTest::addRow("no-share") << "no-share" << missing;
        QTest::addRow("no-file") << "no-file" << missing;
        QTest::addRow("locked") << "locked" << unusable;
        QTest::addRow("no-table") << "no-table" << unusable;
        QTest::addRow("not-a-database") << "not-a-database" << unusable;
        // qvn.conf's update_info_db naming a file that is not there, or a database the
        // server does not have.
        QTest::addRow("configured-file-missing") << "configured-file-missing" << missing;
        QTest::addRow("configured-database-missing") << "configured-database-missing" << unusable;
    }
    void infoDatabaseUnavailable()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        SKIP_WITHOUT_ENGINE(engines);
        // The faults of a file on the share, and of a database on a server.
        if (EngineRows::onPostgres() && fault != u"no-table" && fault != u"configured-database-missing")
            QSKIP("a fault of a database file");
        if (!EngineRows::onPostgres() && fault == u"configured-database-missing")
            QSKIP("a fault of a database server");
        Collector c(fault != u"no-file" && fault != u"no-share" && fault != u"not-a-database");
        if (fault == u"configured-file-missing")
            c.fx.inst.config.updateInfoDb = c.fx.base() + QStringLiteral("/elsewhere/更新情報.MDB");
        if (fault == u"configured-database-missing")
            c.fx.inst.config.updateInfoDb = engines.server()->url(QStringLiteral("nowhere"));
        if (fault == u"no-server")
            c.fx.inst.config.inhouseServer.clear();
        if (fault == u"no-share")
            QDir(c.inhouse() + "/jx").removeRecursively();
        if (fault == u"not-a-database")
            writeFile(c.infoPath(), "garbage");
        if (fault == u"no-table") {
            auto db = Database::open(Workspace{}, c.target, false, false, ListConnectString());
            db->execute(QStringLiteral("DROP TABLE T001_dload"));
        }
        std::unique_ptr<Database> holder;
        if (fault == u"locked") {
            holder = Database::open(Workspace{}, c.infoPath(), false, false, ListConnectString());
            holder->beginTrans();
            holder->execute(QStringLiteral("INSERT INTO T001_QV (L010, A000) VALUES (1, 'held')"));
        }
        const QByteArray before = QFile::exists(c.infoPath()) ? fileHash(c.infoPath()) : QByteArray();
        PyFtpServer server(kSite0);
        server.writeFile("data/QV_000123.mdb", listBytes({{QStringLiteral("速度"), 1, {}}}, {}));
        QVERIFY2(server.start(), qPrintable(server.error()));

        QString message;
        try {
            c.run(server.port());
        } catch (const RunError &e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith(reason), qPrintable(message));
        QVERIFY(c.dialogs.boxes.isEmpty());
        QVERIFY2(!c.log.contains(QStringLiteral("接続中")), qPrintable(c.log));
        QVERIFY(QDir(c.fx.dload()).isEmpty());
        if (holder)
            holder->rollback();
        holder.reset();
        QCOMPARE(QFile::exists(c.infoPath()) ? fileHash(c.infoPath()) : QByteArray(), before);
        if (EngineRows::onPostgres() && fault == u"no-table")
            QCOMPARE(c.rows("T001_QV", 123, kEventCols), QStringList{});
    }

    // A write that fails inside a list rolls back that whole list (its event rows were
    // written before its file rows) and ends the run; the lists before it stay collected.
    void failedWriteRollsBackTheList()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Collector c;
        {
            auto db = Database::open(Workspace{}, c.target, false, false, ListConnectString());
            if (EngineRows::onPostgres())
                db->execute(QStringLiteral("ALTER TABLE T000_QV ADD CONSTRAINT refuse CHECK (A013 <> 'boom.dat')"));
            else
                db->execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON T000_QV WHEN NEW.A013 = 'boom.dat' "
                                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        }
        writeList(c.fx.dload() + "QV_000001.mdb", {{QStringLiteral("速度"), 1, {}}}, {{"a\\", "a.dat", 1}});
        writeList(c.fx.dload() + "QV_000002.mdb", {{QStringLiteral("速度"), 2, {}}},
                  {{"a\\", "a.dat", 2}, {"a\\", "boom.dat", 2}});
        PyFtpServer server(kSite0);
        QVERIFY2(server.start(), qPrintable(server.error()));

        QVERIFY_THROWS_EXCEPTION(RunError, c.run(server.port()));
        QCOMPARE(c.rows("T001_QV", 1, kEventCols), QStringList{"A000=速度 L000=1 M900=<null>"});
        QCOMPARE(c.rows("T001_QV", 2, kEventCols), QStringList{});
        QCOMPARE(c.rows("T000_QV", 2, kFileCols), QStringList{});
        QVERIFY(c.dialogs.boxes.isEmpty());
    }

    void programNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("qv");
        QTest::addColumn<int>("number");
        QTest::addRow("qv") << "QV_000123.mdb" << true << 123;
        QTest::addRow("dload") << "dload_004560.mdb" << false << 4560;
        QTest::addRow("lower-case") << "qv_999999.mdb" << true << 999999;
        QTest::addRow("stops-at-letter") << "QV_12345x.mdb" << true << 12345;
        QTest::addRow("no-digits") << "QV_abcdef.mdb" << true << 0;
    }
    void programNumber()
    {
        QFETCH(QString, name);
        QFETCH(bool, qv);
        QFETCH(int, number);
        RUN_ONCE("no database involved");
        QCOMPARE(CollectedProgramNumber(name, qv ? ListKind::QV : ListKind::Dload), number);
    }

    void localName_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::addRow("plain") << "data/QV_000123.mdb" << "QV_000123.mdb";
        QTest::addRow("no-folder") << "QV_000123.mdb" << "QV_000123.mdb";
        QTest::addRow("dots-in-name") << "data/..QV.mdb" << "..QV.mdb";
        QTest::addRow("parent") << "data/../x.mdb" << "";
        QTest::addRow("absolute") << "/etc/x.mdb" << "";
        QTest::addRow("backslash") << "data/..\\x.mdb" << "";
        QTest::addRow("control") << "data/x\x1b.mdb" << "";
        QTest::addRow("delete-char") << "data/x\x7f.mdb" << "";
        QTest::addRow("dot-dot") << "data/.." << "";
        QTest::addRow("wildcard") << "data/QV_??????.mdb" << "";
    }
    void localName()
    {
        QFETCH(QString, entry);
        QFETCH(QString, name);
        RUN_ONCE("no database involved");
        QCOMPARE(CollectedLocalName(entry), name);
    }
};

QTEST_GUILESS_MAIN(TstCollectRun)
#include "tst_collectrun.moc"
