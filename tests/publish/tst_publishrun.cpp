// The publishing run end to end: the two rental hosts (pyftpdlib on 127.0.0.1 and
// 127.0.0.2), an in-house server folder with the upload folder, the master database
// (SQLite) and the upload-log folder with the maker's mainte.txt, the real FTP control, and
// the program clock held still (or moved on by the test) so that every line of the
// upload log can be compared as a whole. The cases that use the master database run
// again with the master database on a PostgreSQL server that qvn.conf's [inhouse]
// master_db names (one table of engines).
#include "common/installation.h"
#include "common/unscramble.h"
#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "platform/config/config.h"
#include "platform/crypto/signature.h"
#include "platform/db/database.h"
#include "base/runerror.h"
#include "platform/os/settingsstore.h"
#include "publish/publishrun.h"
#include "support/fakeclock.h"
#include "support/adminprocess.h"
#include "support/files.h"
#include "support/ftpwindow.h"
#include "support/installfixture.h"
#include "support/enginerows.h"
#include "support/pyftpserver.h"
#include "support/sandbox.h"
#include "support/scripteddialogs.h"
#include "support/updatesites.h"
#include "lists/listdb.h"
#include "lists/maintefile.h"
#include "lists/manifest.h"
#include "window/d000f.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace qvn;
using namespace qvn::test;

namespace {

const QDateTime kStart(QDate(2026, 12, 7), QTime(8, 42, 10));
const QString kLogName = QStringLiteral("26_12_07-08_42_10");
const QString kTime = QStringLiteral("08:42:10");

// The engines every case runs on, and the PostgreSQL row's server.
EngineRows engines;

const QString kH1 = UpdateSites::host1();
const QString kH2 = UpdateSites::host2();
const QString kSite1 = kH1 + QStringLiteral("jx-isv0147qhn615wz");
const QString kSite2 = kH2 + QStringLiteral("jx-isv02tfam3pcz6s");
QString conn1() { return InstallFixture::connection(kH1, QStringLiteral("jx-isv01"), QStringLiteral("47qhn615wz")); }
QString conn2() { return InstallFixture::connection(kH2, QStringLiteral("jx-isv02"), QStringLiteral("tfam3pcz6s")); }

const QString kAnomaly =
    QStringLiteral("異常があります。正常にアップロードできていません。ログを確認して再度アップロードを実行してください。");
const QString kDialogText = QStringLiteral("自動アップロードを実行します。すべて更新->1　変更ファイルのみ更新->2　"
                                           "変更ファイルのみ更新（データのみ）->3 リストMDBのみ ->4　　中止->99");

// One line of the upload log at a given time of day.
QString at(const QString &time, const QString &text) { return kLogName + u',' + time + text; }
QString line(const QString &text) { return at(kTime, text); }
QString errorLine(const QString &message) { return line(u',' + message + QStringLiteral(",エラー")); }

// The lines of the line check that passes on rental host 1 and of the maintenance file
// put on both rental hosts.
QStringList checkAndMainte(const QString &upload)
{
    QStringList l{line(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測,開始") + kSite1),
                  line(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測(サイト),終了") + kSite1)};
    for (const QString &site : {kSite1, kSite2}) {
        const QString host = site == kSite1 ? kH1 : kH2;
        l << line(QStringLiteral(",mainte.txt アップロード時のログイン,") + site)
          << line(u',' + host + u',' + upload + QStringLiteral("mainte.txt → www/mainte.txt"))
          << line(QStringLiteral(",mainte.txt アップロード時のログアウト,") + site)
          << line(QStringLiteral(",メンテナンス利用情報をアップロード,サイト") + site);
    }
    return l;
}

QString uploadLine(const QString &host, const QString &local, const QString &remote)
{
    return line(u',' + host + u',' + local + QStringLiteral(" → ") + remote);
}

// One row of the CD configuration table; size -1 is the local file's real size.
struct CdRow
{
    int cd;
    QVariant siteClass;
    int site;  // 1 or 2: the rental host named by the row's connection text
    QString fixedPath;
    QString name;
    qint64 size;
    QDateTime published;  // invalid: Null
};

struct Status
{
    QVariant state;
    QVariant time;
};

// Everything one publishing run needs, on loopback and in a temporary folder.
class Publisher
{
public:
    explicit Publisher(const UpdateSites::Options &options = {}) : sites(options) {}

    InstallFixture fx;
    UpdateSites sites;
    FakeClock clock{kStart};
    ScriptedDialogs dialogs;
    std::unique_ptr<FtpWindow> f;

    QString inhouse() const { return fx.base() + QStringLiteral("/inhouse"); }
    // The shares are written in other cases than the run names them.
    QString upload() const { return inhouse() + QStringLiteral("/MASTER/Upload/"); }
    QString master() const { return inhouse() + QStringLiteral("/JX/サポート課/master.ACCDB"); }
    // The master database the run uses: master(), or (PostgreSQL rows) a fresh database on
    // the server, which qvn.conf then names.
    QString masterTarget;
    void useServerMaster()
    {
        static int databases = 0;
        masterTarget = engines.server()->createDatabase(QStringLiteral("master%1").arg(++databases));
        fx.inst.config.masterDb = masterTarget;
    }
    QString logFolder() const
    {
        return inhouse() + QStringLiteral("/JX/重点改善項目/31_インターネット利用した改訂/アップロードログ/");
    }
    QString data() const { return inhouse() + QStringLiteral("/data/"); }
    QString table() const { return CdConfigTableName(kH1, QStringLiteral("www/dload/")).value(); }

    bool start()
    {
        if (!fx.isValid() || !sites.start())
            return false;
        sites.configure(fx.inst.config);
        fx.inst.config.inhouseServer = inhouse();
        f = std::make_unique<FtpWindow>(sites.ftpPort());
        // The line check's test files: rental host 2 keeps its own under apps/.
        bool ok = sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), patternBytes(2000))
                  && sites.ftp(2).writeFile(QStringLiteral("apps/itest.txt"), patternBytes(2000));
        ok = ok && QDir().mkpath(logFolder());
        return ok && writeMasterMainte(true);
    }

    // The maker's mainte.txt in the upload folder, which the run puts up on the sites and
    // routes by: lists of rental host 1 and 2 go to rental host 2; data of rental host 1
    // stays there, data of rental host 2 goes to its folder www/pub/.
    QByteArray mainteBytes;
    bool writeMasterMainte(bool withData, const QList<PlainRedirection> &dataEntries = {})
    {
        QList<PlainRedirection> entries{
            {0, false, conn1(), QStringLiteral("www/dload/"), conn2(), QStringLiteral("www/dload/")},
            {0, false, conn2(), QStringLiteral("www/dload/"), conn2(), QStringLiteral("www/dload/")},
        };
        entries += dataEntries;
        if (withData) {
            entries << PlainRedirection{0, true, conn1(), QStringLiteral("www/dload/"), conn1(), QStringLiteral("www/dload/")}
                    << PlainRedirection{0, true, conn2(), QStringLiteral("www/dload/"), conn2(), QStringLiteral("www/pub/")};
        }
        const QString text = MainteText(entries, fx.inst.config.keyA, fx.inst.KeyB());
        mainteBytes = encodeAnsi(text).value_or(QByteArray());
        return writeFile(upload() + QStringLiteral("mainte.txt"), mainteBytes);
    }

    void writeMaster(const QList<CdRow> &rows)
    {
        QDir().mkpath(QFileInfo(master()).path());
        QFile::remove(master());
        masterTarget = master();
        if (EngineRows::onPostgres())
            useServerMaster();
        auto db = Database::create(fx.inst.DbWorkspace, masterTarget, ListConnectString());
        CreateCdConfigTable(*db, table());
        for (const CdRow &r : rows) {
            const QString local = data() + r.fixedPath + r.name;
            const qint64 size = r.size >= 0 ? r.size : QFileInfo(local).size();
            db->execute(QStringLiteral("INSERT INTO %1 (ＣＤ, サイト区分, サイト記号, リンク元変動パス, リンク元変動社内パス, "
                                       "リンク元固定パス, ファイル名, サイズ, 更新日時) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                            .arg(table()),
                        {r.cd, r.siteClass, InstallFixture::scramble(r.site == 1 ? conn1() : conn2()),
                         QStringLiteral("www/dload/"), data(), r.fixedPath, r.name, size,
                         r.published.isValid() ? QVariant(dbDateText(r.published)) : QVariant()});
        }
        db->close();
    }

    // 状態 and 更新日時 of every row with this name, in row order (any order on a server).
    QList<Status> statuses(const QString &name) const
    {
        auto db = Database::open(fx.inst.DbWorkspace, masterTarget, false, true, ListConnectString());
        auto rs = db->openRecordset(QStringLiteral("SELECT 状態, 更新日時 FROM %1 WHERE ファイル名 = ?").arg(table())
                                        + (EngineRows::onPostgres() ? QString() : QStringLiteral(" ORDER BY _rowid_")),
                                    {name});
        QList<Status> out;
        for (; !rs->eof(); rs->moveNext())
            out.append({rs->field(QStringLiteral("状態")), rs->field(QStringLiteral("更新日時"))});
        return out;
    }

    // A file under the in-house data folder with a fixed modification time.
    bool writeData(const QString &relative, qint64 size, const QDateTime &time) const
    {
        if (!writeFile(data() + relative, patternBytes(size)))
            return false;
        QFile file(data() + relative);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
    }

    void run(qint16 mode)
    {
        f->w.intRunmode = mode;
        RunPublishing(fx.inst, f->w);
    }

    QString logPath() const { return fx.inst.AppPath + u'/' + kLogName + QStringLiteral(".log"); }
    // The upload log's lines; every line must end with CR LF.
    QStringList logLines() const
    {
        const QByteArray bytes = readFile(logPath());
        const QString text = decodeAnsi(bytes).value_or(QStringLiteral("<not CP932>"));
        if (!text.endsWith(QStringLiteral("\r\n")))
            return {QStringLiteral("<no CR LF at the end>"), text};
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        for (const QString &l : lines) {
            if (l.contains(u'\n') || l.contains(u'\r'))
                return {QStringLiteral("<a line without CR LF>"), l};
        }
        return lines;
    }
};

// Compares two lists of lines and names the first that differs.
bool sameLines(const QStringList &got, const QStringList &want)
{
    for (qsizetype i = 0; i < std::max(got.size(), want.size()); ++i) {
        const QString g = i < got.size() ? got[i] : QStringLiteral("<none>");
        const QString w = i < want.size() ? want[i] : QStringLiteral("<none>");
        if (g != w) {
            qWarning().noquote() << "line" << i + 1 << "\n got:  " << g << "\n want: " << w;
            return false;
        }
    }
    return true;
}

}  // namespace

class TstPublishRun : public QObject
{
    Q_OBJECT

private slots:
    // One table of engines for every case.
    void initTestCase_data() { EngineRows::addRows(); }
    void initTestCase()
    {
        setAnsiCodePage(QStringLiteral("CP932"));
        engines.start();
    }
    void cleanupTestCase() { engines.stop(); }

    // Mode 48: list databases and customer data files only, no hour wait, routed by
    // the maker's mainte.txt to rental host 2. Mode 98 asks the operator, who first gives
    // answers that are not accepted.
    // With signedDelivery the maker's signed manifest of the release (qvn-admin manifest
    // over a site tree holding the same list) and its signature are in the upload folder:
    // they go after the list and the data file, the signature last, and reach the site's
    // dload folder beside the list, where the signature verifies and the manifest names
    // the list the site now holds.
    void listDatabasesOnly_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("signedDelivery");
        QTest::addRow("48") << 48 << QStringList{} << false;
        QTest::addRow("98-asked") << 98
                                  << QStringList{QStringLiteral("5"), QStringLiteral("abc"), QStringLiteral(""),
                                                 QStringLiteral("2.5"), QStringLiteral(" 4 ")}
                                  << false;
        QTest::addRow("48-signed-delivery") << 48 << QStringList{} << true;
    }
    void listDatabasesOnly()
    {
        RUN_ONCE("the master database is not used");
        QFETCH(int, mode);
        QFETCH(QStringList, answers);
        QFETCH(bool, signedDelivery);
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        p.dialogs.inputs = answers;
        for (const QString &name : {QStringLiteral("000123.mdb"), QStringLiteral("000456.MDB"),
                                    QStringLiteral("qvp000123.dat"), QStringLiteral("0001234.mdb"),
                                    QStringLiteral("notes.txt")})
            QVERIFY(writeFile(p.upload() + name, patternBytes(1000 + name.size())));
        QByteArray publicKey;
        if (signedDelivery) {
            const QString tree = p.fx.base() + QStringLiteral("/release/site");
            QVERIFY(writeFile(tree + QStringLiteral("/www/dload/000123.mdb"), readFile(p.upload() + QStringLiteral("000123.mdb"))));
            QVERIFY(writeFile(tree + QStringLiteral("/www/mainte.txt"), p.mainteBytes));
            const AdminRun key = runAdmin({"keygen", p.fx.base() + QStringLiteral("/release/keys")});
            QVERIFY2(key.code == 0, qPrintable(key.err));
            publicKey = DecodePublicKey(key.out.trimmed().split(u'\n').last()).value_or(QByteArray());
            const AdminRun made = runAdmin({"manifest", "--key", p.fx.base() + QStringLiteral("/release/keys/qvn-signing-key.pem"),
                                            "--program", "123", "--version", "1.0", "--expires", "2099-01-01T00:00:00Z",
                                            "--root", tree, "--out", p.upload() + QStringLiteral("000123.manifest")});
            QVERIFY2(made.code == 0, qPrintable(made.err));
        }

        p.run(mode);

        QStringList want{line(QStringLiteral(",開始,") + QString::number(mode))};
        want << checkAndMainte(p.upload())
             << line(QStringLiteral(",リストMDBをアップロード(サイト),開始") + kSite2)
             << line(QStringLiteral(",??????.mdb アップロード時のログイン,") + kSite2)
             << uploadLine(kH2, p.upload() + QStringLiteral("000123.mdb"), QStringLiteral("www/dload/000123.mdb"))
             << uploadLine(kH2, p.upload() + QStringLiteral("000456.MDB"), QStringLiteral("www/dload/000456.MDB"))
             << uploadLine(kH2, p.upload() + QStringLiteral("qvp000123.dat"), QStringLiteral("www/dload/qvp000123.dat"));
        if (signedDelivery)
            want << uploadLine(kH2, p.upload() + QStringLiteral("000123.manifest"), QStringLiteral("www/dload/000123.manifest"))
                 << uploadLine(kH2, p.upload() + QStringLiteral("000123.manifest.sig"),
                               QStringLiteral("www/dload/000123.manifest.sig"));
        want << line(QStringLiteral(",??????.mdb アップロード時のログアウト,") + kSite2)
             << line(QStringLiteral(",終了,") + kLogName + QStringLiteral(" ～ ") + kLogName);
        QVERIFY(sameLines(p.logLines(), want));

        QCOMPARE(p.dialogs.boxes.size(), answers.size());
        for (const auto &box : p.dialogs.boxes) {
            QCOMPARE(box.title, QStringLiteral("実行モード"));
            QCOMPARE(box.text, kDialogText);
        }
        QCOMPARE(p.f->w.Label(0).Caption(), QStringLiteral("4:リストMDBのみ"));
        QCOMPARE(p.fx.inst.SiteIndex, qint16(1));
        // The files went to rental host 2 (names in lower case), the maintenance file to both.
        QCOMPARE(p.sites.ftp(2).readFile(QStringLiteral("www/dload/000456.mdb")), patternBytes(1010));
        QCOMPARE(p.sites.ftp(2).readFile(QStringLiteral("www/dload/qvp000123.dat")), patternBytes(1013));
        QVERIFY(!QFile::exists(p.sites.ftp(2).path(QStringLiteral("www/dload/0001234.mdb"))));
        QVERIFY(!QFile::exists(p.sites.ftp(1).path(QStringLiteral("www/dload/000123.mdb"))));
        QCOMPARE(p.sites.ftp(1).readFile(QStringLiteral("www/mainte.txt")), p.mainteBytes);
        QCOMPARE(p.sites.ftp(2).readFile(QStringLiteral("www/mainte.txt")), p.mainteBytes);
        if (signedDelivery) {
            const QString manifest = p.sites.ftp(2).path(QStringLiteral("www/dload/000123.manifest"));
            QCOMPARE(readFile(manifest), readFile(p.upload() + QStringLiteral("000123.manifest")));
            QCOMPARE(VerifyFileSignature(publicKey, manifest, manifest + QStringLiteral(".sig")), SignatureCheck::Good);
            const auto m = ParseManifest(readFile(manifest), nullptr);
            QVERIFY(m);
            for (const QString &name : {QStringLiteral("www/dload/000123.mdb"), QStringLiteral("www/mainte.txt")}) {
                const ManifestEntry *e = m->find(name);
                QVERIFY2(e, qPrintable(name));
                QCOMPARE(e->sha256, fileHash(p.sites.ftp(2).path(name)));
            }
        } else {
            QVERIFY(!QFile::exists(p.sites.ftp(2).path(QStringLiteral("www/dload/000123.manifest"))));
        }
        // The log box, the log's copy in the in-house folder and the download log.
        const QString box = p.f->w.txtLog();
        QVERIFY(box.startsWith(QStringLiteral("\r\nUL開始: 2026/12/07 08:42:10\r\n")));
        QVERIFY(box.endsWith(QStringLiteral("UL終了 ")));
        QVERIFY(!p.fx.inst.TransferInterrupted);  // exit status 0
        QCOMPARE(readFile(p.logFolder() + kLogName + QStringLiteral(".log")), readFile(p.logPath()));
        QVERIFY(readFile(p.fx.inst.AppPath + QStringLiteral("/261207Download.Log")).contains(encodeAnsiLossy(box)));
        QVERIFY(!p.f->w.writeRunLogFile);
    }

    // Modes 18 (every group) and 38 (changed groups only, no list phase) on a CD
    // configuration table: two groups of rental host 1 and then one of rental host 2
    // (one login, one switch), a group with an empty time, list.txt in both cases, a CD
    // 1 row whose file does not exist, a registered size that differs, a name with an
    // apostrophe and an empty site class.
    void dataUpload_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addRow("18-every-group") << 18;
        QTest::addRow("38-changed-only") << 38;
    }
    void dataUpload()
    {
        SKIP_WITHOUT_ENGINE(engines);
        QFETCH(int, mode);
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        const QDateTime fileTime(QDate(2026, 12, 1), QTime(10, 0, 0));
        const QDateTime older(QDate(2026, 11, 1), QTime(9, 0, 0));
        const QDateTime newer(QDate(2026, 12, 5), QTime(9, 0, 0));
        QVERIFY(p.writeData(QStringLiteral("sub/Alpha.dat"), 100, fileTime.addMSecs(250)));
        QVERIFY(p.writeData(QStringLiteral("sub/beta.dat"), 200, fileTime));
        QVERIFY(p.writeData(QStringLiteral("sub/gamma.dat"), 300, fileTime));
        QVERIFY(p.writeData(QStringLiteral("sub/o'brien.dat"), 400, fileTime));
        p.writeMaster({
            {2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("Alpha.dat"), -1, {}},
            {2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("Alpha.dat"), -1, {}},
            {2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("beta.dat"), -1, newer},
            {2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("gamma.dat"), 999, older},
            {2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("list.txt"), 5, {}},
            {2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("LIST.TXT"), 5, {}},
            {1, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("cd1.dat"), 5, {}},
            {3, QVariant(), 2, QStringLiteral("sub/"), QStringLiteral("o'brien.dat"), -1, older},
        });

        p.run(mode);

        const QString local = p.data() + QStringLiteral("sub/");
        const QString mismatch = QStringLiteral(
            "CD構成ﾘｽﾄに登録されているﾌｧｲﾙｻｲｽﾞとｱｯﾌﾟﾛｰﾄﾞしたｻｲｽﾞが違います。CD構成ﾘｽﾄ999ｱｯﾌﾟﾛｰﾄﾞｻｲｽﾞ300");
        QStringList want{line(QStringLiteral(",開始,") + QString::number(mode))};
        want << checkAndMainte(p.upload());
        if (mode == 18)
            want << line(QStringLiteral(",リストMDBをアップロード(サイト),開始") + kSite2)
                 << line(QStringLiteral(",??????.mdb アップロード時のログイン,") + kSite2)
                 << line(QStringLiteral(",??????.mdb アップロード時のログアウト,") + kSite2);
        want << line(QStringLiteral(",データアップロード,開始"))
             << line(QStringLiteral(",ホストが切り替わったログイン,") + kSite1)
             << uploadLine(kH1, local + QStringLiteral("alpha.dat"), QStringLiteral("www/dload/sub/alpha.dat"));
        if (mode == 18)
            want << uploadLine(kH1, local + QStringLiteral("beta.dat"), QStringLiteral("www/dload/sub/beta.dat"));
        want << uploadLine(kH1, local + QStringLiteral("gamma.dat"), QStringLiteral("www/dload/sub/gamma.dat"))
             << errorLine(mismatch)
             << line(QStringLiteral(",ホストが切り替わったログアウト,") + kSite1)
             << line(QStringLiteral(",ホストが切り替わったログイン,") + kSite2)
             << uploadLine(kH2, local + QStringLiteral("o'brien.dat"), QStringLiteral("www/pub/sub/o'brien.dat"))
             << line(QStringLiteral(",ログアウト,") + kSite2) << line(QStringLiteral(",データアップロード,終了"))
             << errorLine(kAnomaly);
        QVERIFY(sameLines(p.logLines(), want));

        QCOMPARE(p.f->w.Label(0).Caption(), mode == 18 ? QStringLiteral("1:全て更新")
                                                        : QStringLiteral("3:変更更新(データのみ）"));
        QVERIFY(p.f->w.txtLog().endsWith(QStringLiteral("UL終了 ")));
        // The size mismatch's anomaly line makes the run a failure for a scheduler (exit 4).
        QVERIFY(p.fx.inst.TransferInterrupted);
        QCOMPARE(p.f->w.lblFileName.Caption(), QStringLiteral("o'brien.dat　(6／6)　ｻｲｽﾞ：400"));
        QCOMPARE(p.sites.ftp(1).readFile(QStringLiteral("www/dload/sub/alpha.dat")), patternBytes(100));
        QCOMPARE(p.sites.ftp(2).readFile(QStringLiteral("www/pub/sub/o'brien.dat")), patternBytes(400));
        QCOMPARE(QFile::exists(p.sites.ftp(1).path(QStringLiteral("www/dload/sub/beta.dat"))), mode == 18);
        QVERIFY(!QFile::exists(p.sites.ftp(1).path(QStringLiteral("www/dload/sub/list.txt"))));

        // Status written back to every row of an uploaded group, with the file's time in
        // whole seconds; the other rows keep what they held.
        auto check = [&](const QString &name, const QVariant &state, const QVariant &time, int rows) {
            const QList<Status> got = p.statuses(name);
            QCOMPARE(got.size(), rows);
            for (const Status &s : got) {
                QCOMPARE(s.state.toString(), state.toString());
                QCOMPARE(s.state.isNull() || !s.state.isValid(), state.isNull());
                QCOMPARE(s.time.toDateTime(), time.toDateTime());
            }
        };
        check(QStringLiteral("Alpha.dat"), QStringLiteral("正常"), fileTime, 2);
        if (mode == 18)
            check(QStringLiteral("beta.dat"), QStringLiteral("正常"), fileTime, 1);
        else
            check(QStringLiteral("beta.dat"), QVariant(), newer, 1);
        check(QStringLiteral("gamma.dat"), QStringLiteral("正常") + mismatch, fileTime, 1);
        check(QStringLiteral("o'brien.dat"), QStringLiteral("正常"), fileTime, 1);
        check(QStringLiteral("list.txt"), QVariant(), QVariant(), 1);
        check(QStringLiteral("cd1.dat"), QVariant(), QVariant(), 1);
    }

    // A finished group's status reaches the master database (committed) before the next
    // (slow) file is uploaded.
    void finishedGroupIsSavedDuringTheNextUpload()
    {
        SKIP_WITHOUT_ENGINE(engines);
        UpdateSites::Options options;
        options.host1Faults = {QStringLiteral("--throttle"), QStringLiteral("25000")};
        Publisher p(options);
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        const QDateTime fileTime(QDate(2026, 12, 1), QTime(10, 0, 0));
        QVERIFY(p.writeData(QStringLiteral("sub/a.dat"), 1000, fileTime));
        QVERIFY(p.writeData(QStringLiteral("sub/b.dat"), 100000, fileTime));
        p.writeMaster({
            {2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("a.dat"), -1, {}},
            {2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("b.dat"), -1, {}},
        });
        QStringList seenDuringB;  // the two groups' states as another reader sees them
        QElapsedTimer sinceB;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            if (!sinceB.isValid() && p.f->w.lblFileName.Caption().startsWith(QStringLiteral("b.dat")))
                sinceB.start();
            if (sinceB.isValid() && sinceB.elapsed() > 1500 && seenDuringB.isEmpty())
                seenDuringB << p.statuses(QStringLiteral("a.dat")).value(0).state.toString()
                            << p.statuses(QStringLiteral("b.dat")).value(0).state.toString();
        });
        probe.start(50);
        p.run(18);
        QCOMPARE(seenDuringB, (QStringList{QStringLiteral("正常"), QString()}));  // a saved, b not yet
        QCOMPARE(p.statuses(QStringLiteral("b.dat")).value(0).state.toString(), QStringLiteral("正常"));
    }

    // The operator stops at the dialog (99, or the box cancelled): nothing but the start
    // line, nothing on a site, and the program ends without a failure status.
    void operatorStops_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addRow("5-then-99") << QStringList{QStringLiteral("5"), QStringLiteral("99")};
        QTest::addRow("cancelled") << QStringList{QStringLiteral("x"), QString()};
    }
    void operatorStops()
    {
        RUN_ONCE("the master database is not used");
        QFETCH(QStringList, answers);
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        p.dialogs.inputs = answers;
        int status = -1;
        try {
            p.run(4);
        } catch (const EndProgram &e) {
            status = e.status();
        }
        QCOMPARE(status, 0);
        QCOMPARE(p.dialogs.boxes.size(), answers.size());
        QVERIFY(sameLines(p.logLines(), {line(QStringLiteral(",開始,4"))}));
        QVERIFY(!QFile::exists(p.sites.ftp(1).path(QStringLiteral("www/mainte.txt"))));
        QVERIFY(!QFile::exists(p.logFolder() + kLogName + QStringLiteral(".log")));
    }

    // The maker's mainte.txt without a Data Setting section: the box names the file, the
    // program ends, no upload log is written.
    void localMainteWithoutData()
    {
        RUN_ONCE("the master database is not used");
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        QVERIFY(p.writeMasterMainte(false));
        QVERIFY_THROWS_EXCEPTION(EndProgram, p.run(48));
        QCOMPARE(p.dialogs.boxes.size(), 1);
        QCOMPARE(p.dialogs.boxes[0].text, p.upload() + QStringLiteral("mainte.txt に、情報が入っていません。"));
        QCOMPARE(p.dialogs.boxes[0].title, QStringLiteral("確認"));
        QCOMPARE(p.dialogs.boxes[0].icon, Dialogs::Icon::Information);
        QVERIFY(QDir(p.fx.inst.AppPath).entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty());
        QVERIFY(!QFile::exists(p.sites.ftp(1).path(QStringLiteral("www/mainte.txt"))));
    }

    // Rental host 1 refuses the login: its failure does not stay behind for rental host
    // 2, which passes the check and alone gets the maintenance file. Mode 78: upload
    // mode 7 puts up the maintenance file and nothing else.
    void rentalHost1Down()
    {
        RUN_ONCE("the master database is not used");
        UpdateSites::Options options;
        options.host1Faults = QStringList{QStringLiteral("--reply"), QStringLiteral("PASS=530 Login incorrect.")};
        Publisher p(options);
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        QVERIFY(writeFile(p.upload() + QStringLiteral("000123.mdb"), "x"));
        p.run(78);
        const QStringList want{
            line(QStringLiteral(",開始,78")),
            line(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測,開始") + kSite1),
            line(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測,開始") + kSite2),
            line(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測(サイト),終了") + kSite2),
            line(QStringLiteral(",mainte.txt アップロード時のログイン,") + kSite2),
            uploadLine(kH2, p.upload() + QStringLiteral("mainte.txt"), QStringLiteral("www/mainte.txt")),
            line(QStringLiteral(",mainte.txt アップロード時のログアウト,") + kSite2),
            line(QStringLiteral(",メンテナンス利用情報をアップロード,サイト") + kSite2),
            line(QStringLiteral(",終了,") + kLogName + QStringLiteral(" ～ ") + kLogName),
        };
        QVERIFY(sameLines(p.logLines(), want));
        QCOMPARE(p.fx.inst.SiteIndex, qint16(2));
        QCOMPARE(p.f->w.Label(0).Caption(), QStringLiteral("7:ﾓｰﾄﾞ不正"));
        QVERIFY(QFile::exists(p.sites.ftp(2).path(QStringLiteral("www/mainte.txt"))));
        QVERIFY(!QFile::exists(p.sites.ftp(1).path(QStringLiteral("www/mainte.txt"))));
        QVERIFY(!QFile::exists(p.sites.ftp(2).path(QStringLiteral("www/dload/000123.mdb"))));
        QVERIFY(p.f->w.txtLog().endsWith(QStringLiteral("UL終了 ")));
    }

    // Mode 114: one minute's wait after the line check, the maintenance file, then the
    // hour wait, stopped after ten minutes. The program clock moves 30 seconds each
    // time the countdown shows.
    void stopDuringHourWait()
    {
        RUN_ONCE("the master database is not used");
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        QVERIFY(writeFile(p.upload() + QStringLiteral("000123.mdb"), "x"));
        p.writeMaster({});
        static const QRegularExpression countdown(QStringLiteral("^(\\d+):(\\d+):(\\d+)$"));
        QStringList shown;
        connect(&p.f->w.lblTime, &UiLabel::changed, this, [&] {
            const auto m = countdown.match(p.f->w.lblTime.Caption());
            if (!m.hasMatch())
                return;
            shown << m.captured(0);
            const int left = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
            if (left > 60 && left <= 3000)
                p.f->w.cmdCancel_Click();
            else
                p.clock.advance(30);
        });
        p.run(114);

        QStringList want{line(QStringLiteral(",開始,114"))};
        want << checkAndMainte(p.upload()).mid(0, 2) << line(QStringLiteral(",待ち時間開始,1"))
             << at(QStringLiteral("08:43:10"), QStringLiteral(",待ち時間完了,1"));
        for (const QString &l : checkAndMainte(p.upload()).mid(2))
            want << at(QStringLiteral("08:43:10"), l.mid(kLogName.size() + 1 + kTime.size()));
        want << at(QStringLiteral("08:43:10"), QStringLiteral(",txt 待ち時間開始,1時間"))
             << at(QStringLiteral("08:53:10"), QStringLiteral(",中止ボタンが選択されました,エラー"));
        QVERIFY(sameLines(p.logLines(), want));
        QCOMPARE(shown.mid(0, 3), (QStringList{"0:1:0", "0:0:30", "1:0:0"}));
        QCOMPARE(shown.last(), QStringLiteral("0:50:0"));
        QCOMPARE(p.f->w.lblFileName.Caption(), QStringLiteral("1時間の待ち時間"));  // the wait names itself
        QVERIFY(!QFile::exists(p.sites.ftp(2).path(QStringLiteral("www/dload/000123.mdb"))));
        QVERIFY(!p.f->w.txtLog().contains(QStringLiteral("UL終了")));
        QVERIFY(!p.f->w.txtLog().contains(QStringLiteral("UL中断")));
        QCOMPARE(readFile(p.logFolder() + kLogName + QStringLiteral(".log")), readFile(p.logPath()));
    }

    // The first list database is refused by the server (its name is a folder there) on
    // a healthy connection. The second list database is not tried; the session stays
    // logged in, so a customer data file that follows is stored, which clears the flag:
    // the data upload runs and the run ends "UL終了 " (and with the anomaly line of the
    // refused file's sizes). Without a customer data file the flag stays set, the data
    // upload does not run, and the result names no file (the listing ended).
    void refusedStore_data()
    {
        QTest::addColumn<bool>("customerData");
        QTest::addRow("customer-data-follows") << true;
        QTest::addRow("no-customer-data") << false;
    }
    void refusedStore()
    {
        SKIP_WITHOUT_ENGINE(engines);
        QFETCH(bool, customerData);
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        QVERIFY(QDir().mkpath(p.sites.ftp(2).path(QStringLiteral("www/dload/000111.mdb"))));
        QVERIFY(writeFile(p.upload() + QStringLiteral("000111.mdb"), patternBytes(111)));
        QVERIFY(writeFile(p.upload() + QStringLiteral("000222.mdb"), patternBytes(222)));
        if (customerData)
            QVERIFY(writeFile(p.upload() + QStringLiteral("qvp000123.dat"), patternBytes(123)));
        QVERIFY(p.writeData(QStringLiteral("sub/alpha.dat"), 100, kStart.addDays(-1)));
        p.writeMaster({{2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("alpha.dat"), -1, {}}});

        p.run(28);

        const QString sizes = QStringLiteral("JXｻｰﾊﾞｰ上のﾌｧｲﾙｻｲｽﾞとｱｯﾌﾟﾛｰﾄﾞしたｻｲｽﾞが違います。JXｻｰﾊﾞｰ%1ｱｯﾌﾟﾛｰﾄﾞｻｲｽﾞ0");
        QStringList want{line(QStringLiteral(",開始,28"))};
        want << checkAndMainte(p.upload()) << line(QStringLiteral(",リストMDBをアップロード(サイト),開始") + kSite2)
             << line(QStringLiteral(",??????.mdb アップロード時のログイン,") + kSite2)
             << line(u',' + p.upload()
                     + QStringLiteral("000111.mdb → www/dload/000111.mdb アップロードにできませんでした。,エラー -550"))
             << errorLine(sizes.arg(111));
        if (customerData)
            want << uploadLine(kH2, p.upload() + QStringLiteral("qvp000123.dat"), QStringLiteral("www/dload/qvp000123.dat"));
        want << line(QStringLiteral(",??????.mdb アップロード時のログアウト,") + kSite2);
        if (customerData)
            want << line(QStringLiteral(",データアップロード,開始")) << line(QStringLiteral(",ホストが切り替わったログイン,") + kSite1)
                 << uploadLine(kH1, p.data() + QStringLiteral("sub/alpha.dat"), QStringLiteral("www/dload/sub/alpha.dat"))
                 << line(QStringLiteral(",ログアウト,") + kSite1) << line(QStringLiteral(",データアップロード,終了"));
        want << errorLine(kAnomaly);
        QVERIFY(sameLines(p.logLines(), want));

        QVERIFY(!QFile::exists(p.sites.ftp(2).path(QStringLiteral("www/dload/000222.mdb"))));
        QCOMPARE(QFile::exists(p.sites.ftp(2).path(QStringLiteral("www/dload/qvp000123.dat"))), customerData);
        if (customerData) {
            QCOMPARE(p.sites.ftp(1).readFile(QStringLiteral("www/dload/sub/alpha.dat")), patternBytes(100));
            QVERIFY(p.f->w.txtLog().endsWith(QStringLiteral("UL終了 ")));
        } else {
            QVERIFY(!QFile::exists(p.sites.ftp(1).path(QStringLiteral("www/dload/sub/alpha.dat"))));
            QVERIFY(p.f->w.txtLog().endsWith(QStringLiteral("UL中断: /www/dload/のｱｯﾌﾟﾛｰﾄﾞに失敗したため中断しました")));
        }
        // Either way the run did not publish everything: a scheduler sees a failure.
        QVERIFY(p.fx.inst.TransferInterrupted);
    }

    // The signed manifest and its signature go only when every file before them was
    // stored: after a refused list neither goes, after a refused manifest its signature does
    // not (a new signature beside the old manifest would make every customer refuse the
    // site). Each one held back is an error line, and the run has failed.
    void signedDeliveryHeldBack_data()
    {
        QTest::addColumn<QString>("refused");  // the site path that is a folder, so its store fails
        QTest::addRow("list-refused") << "www/dload/000123.mdb";
        QTest::addRow("manifest-refused") << "www/dload/000123.manifest";
    }
    void signedDeliveryHeldBack()
    {
        RUN_ONCE("the master database is not used");
        QFETCH(QString, refused);
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        QVERIFY(QDir().mkpath(p.sites.ftp(2).path(refused)));
        const QStringList names{QStringLiteral("000123.mdb"), QStringLiteral("000123.manifest"),
                                QStringLiteral("000123.manifest.sig")};
        for (const QString &name : names)
            QVERIFY(writeFile(p.upload() + name, patternBytes(100 + name.size())));

        p.run(48);

        // A refused store leaves the stored size 0: the size check that follows it reports.
        const QString sizes = QStringLiteral("JXｻｰﾊﾞｰ上のﾌｧｲﾙｻｲｽﾞとｱｯﾌﾟﾛｰﾄﾞしたｻｲｽﾞが違います。JXｻｰﾊﾞｰ%1ｱｯﾌﾟﾛｰﾄﾞｻｲｽﾞ0");
        const QString heldBack = QStringLiteral(" は、先のファイルがアップロードできなかったため送りませんでした。");
        auto failedLine = [&](const QString &name) {
            return line(u',' + p.upload() + name + QStringLiteral(" → www/dload/") + name
                        + QStringLiteral(" アップロードにできませんでした。,エラー -550"));
        };
        QStringList want{line(QStringLiteral(",開始,48"))};
        want << checkAndMainte(p.upload()) << line(QStringLiteral(",リストMDBをアップロード(サイト),開始") + kSite2)
             << line(QStringLiteral(",??????.mdb アップロード時のログイン,") + kSite2);
        if (refused.endsWith(QLatin1String(".mdb"))) {
            want << failedLine(names[0]) << errorLine(sizes.arg(110)) << errorLine(names[1] + heldBack);
        } else {
            want << uploadLine(kH2, p.upload() + names[0], QStringLiteral("www/dload/") + names[0])
                 << failedLine(names[1]) << errorLine(sizes.arg(115));
        }
        want << errorLine(names[2] + heldBack) << line(QStringLiteral(",??????.mdb アップロード時のログアウト,") + kSite2)
             << errorLine(kAnomaly);
        QVERIFY(sameLines(p.logLines(), want));

        QVERIFY(!QFile::exists(p.sites.ftp(2).path(QStringLiteral("www/dload/000123.manifest.sig"))));
        QCOMPARE(QFileInfo(p.sites.ftp(2).path(QStringLiteral("www/dload/000123.manifest"))).isFile(), false);
        QVERIFY(p.fx.inst.TransferInterrupted);
    }

    // The data tables are named by the target host and path of the maker's mainte.txt.
    // A host or path holding anything but the characters of host and path names
    // (quotes, blanks, parentheses, "--", ";", a UNION that would bring its own rows) is
    // refused before any SQL is made of it: an error line, no data file sent, the run
    // failed. A file outside the upload folders (the maker's signing key beside them)
    // reaches no site, and a host that is not a configured site is never contacted.
    void hostileTableNames_data()
    {
        QTest::addColumn<QString>("toHost");
        QTest::addColumn<QString>("toPath");
        const QString secret = QStringLiteral("/keys/");
        QTest::addRow("quote") << kH1 << "www/dload'/";
        QTest::addRow("double-quote") << kH1 << "www/dl\"oad/";
        QTest::addRow("blank") << kH1 << "www/d load/";
        QTest::addRow("parentheses") << kH1 << "www/(dload)/";
        QTest::addRow("comment") << kH1 << "www/dload/--";
        QTest::addRow("semicolon") << kH1 << "www/dload/;DROP TABLE x;";
        QTest::addRow("union-path")
            << kH1
            << "www/dload/\" AS T UNION SELECT 2, 'A', 'x', 'www/dload/', '" + secret
                   + "', '', 'signing.pem', 1, NULL --";
        QTest::addRow("union-host") << QStringLiteral("127.0.0.4\" AS T UNION SELECT 1 --") << "www/dload/";
        QTest::addRow("non-ascii") << kH1 << "www/ダウンロード/";
    }
    void hostileTableNames()
    {
        SKIP_WITHOUT_ENGINE(engines);
        QFETCH(QString, toHost);
        QFETCH(QString, toPath);
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        PyFtpServer elsewhere({QStringLiteral("--host"), QStringLiteral("127.0.0.4"), QStringLiteral("--port"),
                               QString::number(p.sites.ftpPort())});
        QVERIFY2(elsewhere.start(), qPrintable(elsewhere.error()));
        QVERIFY(writeFile(p.fx.base() + QStringLiteral("/keys/signing.pem"), "PRIVATE KEY"));
        QVERIFY(p.writeData(QStringLiteral("sub/alpha.dat"), 100, kStart.addDays(-1)));
        p.writeMaster({{2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("alpha.dat"), -1, {}}});
        // The hostile entry comes first, so it is the one the data phase's first routing takes.
        const QString to = InstallFixture::connection(toHost, QStringLiteral("jx-isv01"), QStringLiteral("47qhn615wz"));
        QVERIFY(p.writeMasterMainte(true, {{0, true, conn1(), QStringLiteral("www/dload/"), to, toPath}}));

        p.run(38);

        const QStringList lines = p.logLines();
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last(), errorLine(QStringLiteral("CD構成テーブル名に使えない文字があります。") + toHost + u' ' + toPath));
        QVERIFY(p.fx.inst.TransferInterrupted);
        QVERIFY(!p.f->w.txtLog().contains(QStringLiteral("UL終了")));
        // Nothing of the data phase reached a site, and nothing reached the other host.
        for (const QString &root : {p.sites.ftp(1).root(), p.sites.ftp(2).root(), elsewhere.root()}) {
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString found = it.next();
                QVERIFY2(found.endsWith(QStringLiteral("/www/mainte.txt")) || found.endsWith(QStringLiteral("itest.txt")),
                         qPrintable(found));
            }
        }
        QVERIFY(QDir(elsewhere.root()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }

    // Customer-side runs on a maker's machine fetch mainte.txt from a site into the
    // download folder. That copy, written by whoever can write to a site, never routes
    // the publishing run: the maker's own copy in the upload folder does.
    void downloadFolderMainteIsNotUsed()
    {
        SKIP_WITHOUT_ENGINE(engines);
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        PyFtpServer elsewhere({QStringLiteral("--host"), QStringLiteral("127.0.0.4"), QStringLiteral("--port"),
                               QString::number(p.sites.ftpPort()), QStringLiteral("--account"),
                               QStringLiteral("jx-isv01:47qhn615wz")});
        QVERIFY2(elsewhere.start(), qPrintable(elsewhere.error()));
        QVERIFY(p.writeData(QStringLiteral("sub/alpha.dat"), 100, kStart.addDays(-1)));
        p.writeMaster({{2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("alpha.dat"), -1, {}}});
        const QString attacker = InstallFixture::connection(QStringLiteral("127.0.0.4"), QStringLiteral("jx-isv01"),
                                                            QStringLiteral("47qhn615wz"));
        const QList<PlainRedirection> planted{
            {0, false, conn1(), QStringLiteral("www/dload/"), attacker, QStringLiteral("www/dload/")},
            {0, true, conn1(), QStringLiteral("www/dload/"), attacker, QStringLiteral("www/dload/")}};
        QVERIFY(writeFile(p.fx.dload() + QStringLiteral("mainte.txt"),
                          encodeAnsi(MainteText(planted, p.fx.inst.config.keyA, p.fx.inst.KeyB())).value_or(QByteArray())));

        p.run(38);

        QVERIFY(p.f->w.txtLog().endsWith(QStringLiteral("UL終了 ")));
        QVERIFY(!p.fx.inst.TransferInterrupted);
        QCOMPARE(p.sites.ftp(1).readFile(QStringLiteral("www/dload/sub/alpha.dat")), patternBytes(100));
        QVERIFY(QDir(elsewhere.root()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }

    // A publishing process killed (SIGKILL) in the middle of its data upload keeps what
    // it sent: every file the server confirmed before the kill is recorded (正常 and its
    // time), the master database stays whole, every recorded file is whole on the site,
    // and a second run in mode 38 sends only the files that were not recorded.
    void killedRunKeepsWhatItSent()
    {
        SKIP_WITHOUT_ENGINE(engines);
        // Every store on rental host 1 takes at least half a second: the kill lands while
        // files are still to come.
        UpdateSites::Options options;
        options.host1Faults = {QStringLiteral("--delay"), QStringLiteral("STOR=0.5")};
        Publisher p(options);
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        constexpr int kFiles = 9;
        QList<CdRow> rows;
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("f%1.dat").arg(i);
            QVERIFY(p.writeData(QStringLiteral("sub/") + name, 30000 + i, kStart.addDays(-1)));
            rows.append({2, QStringLiteral("A"), 1, QStringLiteral("sub/"), name, -1, {}});
        }
        p.writeMaster(rows);

        Sandbox sb;
        QVERIFY(sb.isValid());
        sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("暗号１=3C"), QStringLiteral("レジストリ=T")});
        sb.writeSysFile(QStringLiteral("qvn.conf"),
                        QStringLiteral("[sites]\nhost0=127.0.0.3\nhost1=%1\nhost2=%2\n[ports]\nftp=%3\n[inhouse]\n"
                                       "server=%4\n%5[ui]\nmode=console\n")
                            .arg(kH1, kH2)
                            .arg(p.sites.ftpPort())
                            .arg(p.inhouse(), EngineRows::onPostgres() ? QStringLiteral("master_db=") + p.masterTarget + u'\n'
                                                                       : QString())
                            .toUtf8());
        auto uploadLines = [&]() {
            QStringList found;
            for (const QString &log : QDir(sb.sys()).entryList({QStringLiteral("*.log")}, QDir::Files)) {
                const QString text = decodeAnsi(readFile(sb.sys() + u'/' + log)).value_or(QString());
                for (const QString &l : text.split(QStringLiteral("\r\n"))) {
                    if (l.contains(QStringLiteral(",127.0.0.1,")) && l.contains(QStringLiteral(" → www/dload/sub/")))
                        found << l.section(QStringLiteral(" → www/dload/sub/"), 1);
                }
            }
            return found;
        };

        QProcess run;
        run.setProcessEnvironment(sb.environment());
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(sb.sys() + QStringLiteral("/qvn"), {QStringLiteral("38")});
        QVERIFY(run.waitForStarted(10000));
        QDeadlineTimer deadline(120000);
        while (uploadLines().size() < 4 && run.state() == QProcess::Running && !deadline.hasExpired())
            QTest::qWait(20);
        // Past the fourth file's status write, well before the fifth store's reply.
        QTest::qWait(250);
        QCOMPARE(run.state(), QProcess::Running);  // killed in the middle, not after the end
        ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
        QVERIFY(run.waitForFinished(10000));
        const QStringList sent = uploadLines();

        QStringList recorded;
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("f%1.dat").arg(i);
            const QList<Status> st = p.statuses(name);
            QCOMPARE(st.size(), 1);
            if (st[0].state.toString() == u"正常") {
                recorded << name;
                QCOMPARE(p.sites.ftp(1).readFile(QStringLiteral("www/dload/sub/") + name), patternBytes(30000 + i));
            }
        }
        // Every file logged as sent before the kill is recorded, but for at most the one
        // whose store was confirmed just as the process died; nothing else is.
        for (const QString &name : recorded)
            QVERIFY2(sent.contains(name), qPrintable(name));
        QVERIFY2(recorded.size() >= sent.size() - 1 && recorded.size() < kFiles,
                 qPrintable(QStringLiteral("recorded %1, logged %2").arg(recorded.join(u' '), sent.join(u' '))));

        for (const QString &log : QDir(sb.sys()).entryList({QStringLiteral("*.log")}, QDir::Files))
            QVERIFY(QFile::rename(sb.sys() + u'/' + log, sb.base() + u'/' + log));
        const auto again = sb.run({QStringLiteral("38")}, {}, 120000);
        QVERIFY(again.finished);
        QCOMPARE(again.exitCode, 0);
        const QStringList resent = uploadLines();
        QCOMPARE(int(resent.size()), kFiles - int(recorded.size()));
        for (const QString &name : resent)
            QVERIFY2(!recorded.contains(name), qPrintable(name));
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("f%1.dat").arg(i);
            QCOMPARE(p.statuses(name).value(0).state.toString(), QStringLiteral("正常"));
            QCOMPARE(p.sites.ftp(1).readFile(QStringLiteral("www/dload/sub/") + name), patternBytes(30000 + i));
        }
    }

    // The maker's own publishing logins (qvn.conf's [sites] userN with a password from a
    // file or the environment) on sites that know no other login: mainte.txt and the CD
    // configuration table still name the sites with their built-in logins, the run logs in
    // with the configured ones everywhere, and the upload log shows "****" for them.
    void configuredLogins()
    {
        SKIP_WITHOUT_ENGINE(engines);
        UpdateSites::Options options;
        options.acceptLogins = false;
        options.host1Faults = {QStringLiteral("--account"), QStringLiteral("pub1:Pw1-secret")};
        options.host2Extra = {QStringLiteral("--account"), QStringLiteral("pub2:Pw2-secret")};
        Publisher p(options);
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        p.fx.inst.config.siteLogin[1] = {QStringLiteral("pub1"), QStringLiteral("Pw1-secret")};
        p.fx.inst.config.siteLogin[2] = {QStringLiteral("pub2"), QStringLiteral("Pw2-secret")};
        QVERIFY(writeFile(p.upload() + QStringLiteral("000123.mdb"), patternBytes(123)));
        QVERIFY(p.writeData(QStringLiteral("sub/alpha.dat"), 100, kStart.addDays(-1)));
        p.writeMaster({{2, QStringLiteral("A"), 1, QStringLiteral("sub/"), QStringLiteral("alpha.dat"), -1, {}}});

        p.run(18);

        const QString site1 = kH1 + QStringLiteral("pub1****");
        const QString site2 = kH2 + QStringLiteral("pub2****");
        QStringList want{line(QStringLiteral(",開始,18")),
                         line(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測,開始") + site1),
                         line(QStringLiteral(",ｲﾝﾀｰﾈｯﾄ接続ﾁｪｯｸと回線速度計測(サイト),終了") + site1)};
        for (const QString &site : {site1, site2}) {
            const QString host = site == site1 ? kH1 : kH2;
            want << line(QStringLiteral(",mainte.txt アップロード時のログイン,") + site)
                 << uploadLine(host, p.upload() + QStringLiteral("mainte.txt"), QStringLiteral("www/mainte.txt"))
                 << line(QStringLiteral(",mainte.txt アップロード時のログアウト,") + site)
                 << line(QStringLiteral(",メンテナンス利用情報をアップロード,サイト") + site);
        }
        want << line(QStringLiteral(",リストMDBをアップロード(サイト),開始") + site2)
             << line(QStringLiteral(",??????.mdb アップロード時のログイン,") + site2)
             << uploadLine(kH2, p.upload() + QStringLiteral("000123.mdb"), QStringLiteral("www/dload/000123.mdb"))
             << line(QStringLiteral(",??????.mdb アップロード時のログアウト,") + site2)
             << line(QStringLiteral(",データアップロード,開始")) << line(QStringLiteral(",ホストが切り替わったログイン,") + site1)
             << uploadLine(kH1, p.data() + QStringLiteral("sub/alpha.dat"), QStringLiteral("www/dload/sub/alpha.dat"))
             << line(QStringLiteral(",ログアウト,") + site1) << line(QStringLiteral(",データアップロード,終了"))
             << line(QStringLiteral(",終了,") + kLogName + QStringLiteral(" ～ ") + kLogName);
        QVERIFY(sameLines(p.logLines(), want));
        QCOMPARE(p.sites.ftp(2).readFile(QStringLiteral("www/dload/000123.mdb")), patternBytes(123));
        QCOMPARE(p.sites.ftp(1).readFile(QStringLiteral("www/dload/sub/alpha.dat")), patternBytes(100));
        QVERIFY(!readFile(p.logPath()).contains("secret"));
        QVERIFY(!p.f->w.txtLog().contains(QStringLiteral("secret")));
    }

    // An in-house place that cannot be reached, or an upload log that cannot be opened:
    // a clear message, nothing put on a site, and a failure status.
    void unreachablePlaces_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("message");
        QTest::addRow("no-server") << "server" << "社内のアップロードフォルダに接続できません: ";
        QTest::addRow("no-upload-folder") << "upload" << "社内のアップロードフォルダに接続できません: ";
        QTest::addRow("no-log-folder") << "logs" << "社内のアップロードログフォルダに接続できません: ";
        QTest::addRow("no-master-database") << "master" << "社内のマスターデータベースに接続できません: ";
        QTest::addRow("log-not-opened") << "log" << "アップロードログを開けません: ";
    }
    void unreachablePlaces()
    {
        SKIP_WITHOUT_ENGINE(engines);
        QFETCH(QString, broken);
        QFETCH(QString, message);
        // On a server only the master database can be missing: a database it does not have.
        if (EngineRows::onPostgres() && broken != u"master")
            QSKIP("the in-house folders are the same for both engines");
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        if (EngineRows::onPostgres())
            p.fx.inst.config.masterDb = engines.server()->url(QStringLiteral("nowhere"));
        if (broken == u"server")
            p.fx.inst.config.inhouseServer.clear();
        else if (broken == u"upload")
            QVERIFY(QDir(p.upload()).removeRecursively());
        else if (broken == u"logs")
            QVERIFY(QDir(p.logFolder()).removeRecursively());
        else if (broken == u"log")
            QVERIFY(QDir().mkpath(p.logPath()));
        if (broken != u"master")
            p.writeMaster({});

        bool failed = false;
        try {
            p.run(18);
        } catch (const EndProgram &e) {
            failed = e.status() != 0;
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        } catch (const RunError &e) {
            failed = true;
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        }
        QVERIFY(failed);
        QVERIFY(!QFile::exists(p.sites.ftp(1).path(QStringLiteral("www/mainte.txt"))));
        if (broken != u"log") {
            const QStringList lines = p.logLines();
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], line(QStringLiteral(",開始,18")));
            QVERIFY2(lines[1].startsWith(line(u',' + message)) && lines[1].endsWith(QStringLiteral(",エラー")),
                     qPrintable(lines[1]));
            QVERIFY(p.f->w.txtLog().contains(QStringLiteral("ｴﾗｰ: ") + message));
        }
    }

    // The console view: the end of input cancels the operator's dialog, which ends the
    // program normally with the start line alone; a wrong answer asks again.
    void consoleDialog_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("asked");
        QTest::addRow("end-of-input") << QByteArray() << 1;
        QTest::addRow("wrong-then-99") << QByteArray("7\n99\n") << 2;
    }
    void consoleDialog()
    {
        RUN_ONCE("the master database is not used");
        QFETCH(QByteArray, input);
        QFETCH(int, asked);
        Sandbox sb;
        QVERIFY(sb.isValid());
        sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("レジストリ=T")});
        const auto r = sb.run({QStringLiteral("4")}, input);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(int(r.err.count(QStringLiteral("[実行モード] ") + kDialogText)), asked);
        const QStringList logs = QDir(sb.sys()).entryList({QStringLiteral("*.log")}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        const QString text = decodeAnsi(readFile(sb.sys() + u'/' + logs[0])).value_or(QString());
        static const QRegularExpression startOnly(
            QStringLiteral("^\\d\\d_\\d\\d_\\d\\d-\\d\\d_\\d\\d_\\d\\d,\\d\\d:\\d\\d:\\d\\d,開始,4\r\n$"));
        QVERIFY2(startOnly.match(text).hasMatch(), qPrintable(text));
    }

    // The maker's tool sets up the master database: bad manifests add nothing, a good
    // one gives rows that the run publishes (mode 18) and marks.
    void masterMadeByAdmin_data()
    {
        QTest::addColumn<QByteArray>("badLine");
        QTest::addColumn<QString>("error");
        QTest::addRow("columns") << QByteArray("2,A,URL=x;UserName=u;Password=p;,www/dload/,/in/,sub/,a.dat\n")
                                 << "expected 8 or 9 columns";
        QTest::addRow("cd") << QByteArray("two,A,URL=x;UserName=u;Password=p;,www/dload/,/in/,sub/,a.dat,1\n")
                            << "bad CD number";
        QTest::addRow("no-file-to-measure")
            << QByteArray("2,A,URL=x;UserName=u;Password=p;,www/dload/,/nowhere/,sub/,a.dat,\n") << "no size given";
        QTest::addRow("time") << QByteArray("2,A,URL=x;UserName=u;Password=p;,www/dload/,/in/,sub/,a.dat,1,soon\n")
                              << "bad time";
    }
    void masterMadeByAdmin()
    {
        SKIP_WITHOUT_ENGINE(engines);
        QFETCH(QByteArray, badLine);
        QFETCH(QString, error);
        Publisher p;
        QVERIFY2(p.start(), qPrintable(p.sites.error()));
        auto runAdmin = [](const QStringList &args, QString *err = nullptr) {
            const qvn::test::AdminRun r = qvn::test::runAdmin(args);
            if (err)
                *err = r.err;
            return r.code;
        };
        QVERIFY(QDir().mkpath(QFileInfo(p.master()).path()));
        p.masterTarget = p.master();
        if (EngineRows::onPostgres())
            p.useServerMaster();
        const QStringList where{p.masterTarget, kH1, QStringLiteral("www/dload/")};
        QCOMPARE(runAdmin(QStringList{QStringLiteral("create-master")} + where), 0);
        QCOMPARE(runAdmin(QStringList{QStringLiteral("create-master")} + where), 1);  // the table exists

        QVERIFY(p.writeData(QStringLiteral("sub/it's.dat"), 321, kStart.addDays(-2)));
        const QByteArray good = "cd,site_class,connection,variable_path,inhouse_path,fixed_path,name,size,published\n"
                                "2,,\"" + conn1().toUtf8() + "\",www/dload/," + p.data().toUtf8()
                                + ",sub/,it's.dat,,\n";
        const QString manifest = p.fx.base() + QStringLiteral("/cd.csv");
        const QStringList add = QStringList{QStringLiteral("add-cd-files"), QStringLiteral("--key-a"),
                                            QStringLiteral("5A"), QStringLiteral("--key-b"), QStringLiteral("3C")}
                                + where + QStringList{manifest};
        QVERIFY(writeFile(manifest, good + badLine));
        QString err;
        QCOMPARE(runAdmin(add, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("cd.csv:3: ") + error), qPrintable(err));
        QVERIFY(p.statuses(QStringLiteral("it's.dat")).isEmpty());  // all rows or none

        QVERIFY(writeFile(manifest, good));
        QCOMPARE(runAdmin(add, &err), 0);
        p.run(18);
        QCOMPARE(p.sites.ftp(1).readFile(QStringLiteral("www/dload/sub/it's.dat")), patternBytes(321));
        const QList<Status> st = p.statuses(QStringLiteral("it's.dat"));
        QCOMPARE(st.size(), 1);
        QCOMPARE(st[0].state.toString(), QStringLiteral("正常"));
        QVERIFY(p.logLines().last().endsWith(QStringLiteral(",終了,") + kLogName + QStringLiteral(" ～ ") + kLogName));
    }
};

QTEST_GUILESS_MAIN(TstPublishRun)
#include "tst_publishrun.moc"
