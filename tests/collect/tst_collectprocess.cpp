// The collection run (mode 3) as the maker starts it: the qvn program run as a process in
// an installation of its own, against pyftpdlib servers on loopback addresses.
// - On a maker's machine without its customer data file, the update check (mode 10) runs
//   first and leaves the site index on a rental host; the collection still fetches from
//   the in-house host.
// - A 50 MiB list is collected with a peak memory that does not follow the list's size,
//   read from the kernel's account of the finished process.
#include "collect/infodb.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "platform/db/database.h"
#include "support/files.h"
#include "support/largelist.h"
#include "support/peakrun.h"
#include "support/pyftpserver.h"
#include "support/sandbox.h"
#include "support/updatesites.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

const QString kFinished = QStringLiteral("ダウンロード情報の収集が終了しました。 ->");
const QString kInHouse = QStringLiteral("127.0.0.3");

// A customer's list with one event, its speed the customer's own number, and one file row.
QByteArray smallList(int speed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.mdb"));
    {
        auto db = Database::create(Workspace{}, path, ListConnectString());
        CreateListTables(*db);
        db->execute(QStringLiteral("INSERT INTO T001 (A000, L000) VALUES (?, ?)"),
                    {ListEventName(ListEvent::Speed), speed});
        db->execute(QStringLiteral("INSERT INTO T000 (L000, M013, M014, I000, I001) VALUES (1, 'a.dat', 'data\\', 0, 2)"));
    }
    return readFile(path);
}

qint64 count(const QString &db, const QString &sql, const QVariantList &binds = {})
{
    auto info = Database::open(Workspace{}, db, false, true, ListConnectString());
    auto rs = info->openRecordset(sql, binds);
    return rs->field(QStringLiteral("n")).toLongLong();
}

// The speeds the collection recorded, by program number, of the QV lists.
QMap<qint64, qint64> collectedSpeeds(const QString &db)
{
    auto info = Database::open(Workspace{}, db, false, true, ListConnectString());
    auto rs = info->openRecordset(QStringLiteral("SELECT L010, L000 FROM T001_QV ORDER BY L010"));
    QMap<qint64, qint64> speeds;
    for (; !rs->eof(); rs->moveNext())
        speeds.insert(rs->field(QStringLiteral("L010")).toLongLong(), rs->field(QStringLiteral("L000")).toLongLong());
    return speeds;
}

}  // namespace

class TstCollectProcess : public QObject
{
    Q_OBJECT

private slots:
    // No customer data file: qvn 3 runs the update check first, which finds rental host 1
    // and leaves the site index there. The collection lists and fetches the in-house
    // host's "data/" nonetheless; the lists on the rental hosts are not touched.
    void inHouseHostAfterUpdateCheck()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        PyFtpServer inHouse({QStringLiteral("--host"), kInHouse, QStringLiteral("--port"),
                             QString::number(sites.ftpPort()), QStringLiteral("--user"), QStringLiteral("jx-sv"),
                             QStringLiteral("--password"), QStringLiteral("ravpeck2846")});
        QVERIFY(inHouse.writeFile(QStringLiteral("data/QV_000123.mdb"), smallList(123)));
        QVERIFY2(inHouse.start(), qPrintable(inHouse.error()));
        // Rental host 1 passes the update check's line check, so the check stays there.
        QVERIFY(sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), patternBytes(2000)));
        // What the collection must not take: lists in the rental hosts' own "data/".
        QVERIFY(sites.ftp(1).writeFile(QStringLiteral("data/QV_000901.mdb"), smallList(901)));
        QVERIFY(sites.ftp(2).writeFile(QStringLiteral("data/QV_000902.mdb"), smallList(902)));

        Sandbox sb;
        QVERIFY(sb.isValid());
        const QString info = sb.base() + QStringLiteral("/更新情報.MDB");
        CreateUpdateInfoDatabase(Workspace{}, info)->close();
        sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("暗号１=3C"), QStringLiteral("レジストリ=T")});
        sb.writeSysFile(QStringLiteral("qvn.conf"),
                        QStringLiteral("[ui]\nmode=console\n[system]\nshutdown_command=/bin/true\n"
                                       "[sites]\nhost0=%1\nhost1=%2\nhost2=%3\n[ports]\nftp=%4\nhttp=%5\n"
                                       "[inhouse]\nupdate_info_db=%6\n")
                            .arg(kInHouse, UpdateSites::host1(), UpdateSites::host2())
                            .arg(sites.ftpPort())
                            .arg(sites.httpPort())
                            .arg(info)
                            .toUtf8());
        QVERIFY(!QFile::exists(sb.sys() + QStringLiteral("/qvp000123.dat")));

        const Sandbox::Result r = sb.run({QStringLiteral("3")}, {}, 180000);
        const QString output = r.out + r.err;
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(output.right(3000)));
        QVERIFY2(r.err.contains(kFinished), qPrintable(r.err.right(2000)));
        // The update check did run first, and stayed on rental host 1: it looked there for
        // the customer data file.
        QVERIFY2(r.out.contains(QStringLiteral("http://%1/dload/qvp000123.dat").arg(UpdateSites::host1())),
                 qPrintable(r.out.right(3000)));

        QCOMPARE(collectedSpeeds(info), (QMap<qint64, qint64>{{123, 123}}));
        QCOMPARE(readFile(sb.dload() + QStringLiteral("/QV_000123.mdb")), inHouse.readFile(QStringLiteral("data/QV_000123.mdb")));
        QVERIFY(!QFile::exists(sb.dload() + QStringLiteral("/QV_000901.mdb")));
        QVERIFY(!QFile::exists(sb.dload() + QStringLiteral("/QV_000902.mdb")));
        QVERIFY2(r.out.contains(QStringLiteral("取り込んだリスト: 1、壊れていたリスト: 0、読み切れずスキップしたリスト: 0")),
                 qPrintable(r.out.right(2000)));
    }

    // A 50 MiB list (hundreds of thousands of rows) and a small one beside it: both are
    // collected whole, and the run's peak resident memory is that of a run with the small
    // list alone but for a few MiB, and under 100 MiB; a run that held the list's rows at
    // once exceeds both many times over. (Under the address sanitizer, whose allocator
    // adds its own share, a looser bound.)
    void largeListInBoundedMemory()
    {
        Sandbox sb;
        QVERIFY(sb.isValid());
        QVERIFY(writeFile(sb.dload() + QStringLiteral("/dload_000002.mdb"), smallList(2)));
        const QString info = sb.base() + QStringLiteral("/更新情報.MDB");
        CreateUpdateInfoDatabase(Workspace{}, info)->close();

        // The site refuses the login: the run collects what the download folder holds.
        PyFtpServer site({QStringLiteral("--user"), QStringLiteral("jx-sv"), QStringLiteral("--password"),
                          QStringLiteral("other")});
        QVERIFY2(site.start(), qPrintable(site.error()));
        sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("レジストリ=T")});
        sb.writeSysFile(QStringLiteral("qvn.conf"),
                        QStringLiteral("[ui]\nmode=console\n[system]\nshutdown_command=/bin/true\n[sites]\nhost0=127.0.0.1\n"
                                       "[ports]\nftp=%1\n[inhouse]\nupdate_info_db=%2\n")
                            .arg(site.port())
                            .arg(info)
                            .toUtf8());
        QVERIFY(writeFile(sb.sys() + QStringLiteral("/qvp000123.dat"), "x"));  // no update check first

        QProcessEnvironment env = sb.environment();
#ifdef __SANITIZE_ADDRESS__
        // The sanitizer keeps freed memory in quarantine (256 MiB by default): a small one,
        // so that the figure is of the program's own use and its shadow.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=8"));
        constexpr bool kSanitized = true;
#else
        constexpr bool kSanitized = false;
#endif
        auto collect = [&](const QString &counts) -> qint64 {
            const MeasuredRun r = RunMeasured(sb.sys() + QStringLiteral("/qvn"), {QStringLiteral("3")}, env, sb.base(), 600000);
            const QString out = QString::fromUtf8(r.out), err = QString::fromUtf8(r.err);
            if (!r.started || !r.finished || r.exitCode != 0 || !err.contains(kFinished) || !out.contains(counts)) {
                qWarning().noquote() << err.right(2000) << out.right(2000);
                return -1;
            }
            return r.peakKiB / 1024;
        };
        const qint64 small = collect(QStringLiteral("取り込んだリスト: 1、壊れていたリスト: 0、読み切れずスキップしたリスト: 0"));
        QVERIFY(small > 0);

        QString why;
        const QString big = sb.dload() + QStringLiteral("/QV_000001.mdb");
        const qint64 rows = WriteLargeList(big, 50LL << 20, &why);
        QVERIFY2(rows > 0, qPrintable(why));
        const qint64 peak = collect(QStringLiteral("取り込んだリスト: 2、壊れていたリスト: 0、読み切れずスキップしたリスト: 0"));
        qInfo("list of %lld bytes, %lld rows: peak %lld MiB (%lld MiB with the small list alone)",
              QFileInfo(big).size(), rows, peak, small);
        QVERIFY(peak > 0);
        QCOMPARE(count(info, QStringLiteral("SELECT count(*) AS n FROM T000_QV WHERE L010 = 1")), rows);
        QCOMPARE(count(info, QStringLiteral("SELECT count(*) AS n FROM T001_QV WHERE L010 = 1")), 5);
        QCOMPARE(count(info, QStringLiteral("SELECT count(*) AS n FROM T000_dload WHERE L010 = 2")), 1);
        if (!kSanitized) {
            QVERIFY2(peak - small < 48, qPrintable(QStringLiteral("peak %1 MiB, %2 MiB alone").arg(peak).arg(small)));
            QVERIFY2(peak < 100, qPrintable(QStringLiteral("peak %1 MiB").arg(peak)));
        } else {
            // The sanitizer's allocator keeps memory of its own that grows with the number
            // of allocations a run makes (180 MiB here for this list, 97 MiB for a 12 MiB
            // one, while the plain build stays at 37 MiB for 12 to 100 MiB lists): only a
            // bound far below what holding the rows takes (600 MiB in the plain build).
            QVERIFY2(peak < 300, qPrintable(QStringLiteral("peak %1 MiB").arg(peak)));
        }
    }
};

QTEST_GUILESS_MAIN(TstCollectProcess)
#include "tst_collectprocess.moc"
