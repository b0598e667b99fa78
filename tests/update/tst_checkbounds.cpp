// The update check against hostile rental hosts: a fetch that never ends, or that
// trickles a byte now and then, must end as a failed fetch so that the check ends.
#include "authoring/listmanifest.h"
#include "common/installation.h"
#include "common/unscramble.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "platform/net/ftpclient.h"
#include "platform/os/settingsstore.h"
#include "support/fakeclock.h"
#include "support/files.h"
#include "support/updatesites.h"
#include "lists/listschema.h"
#include "lists/maintefile.h"
#include "update/updatecheck.h"
#include "window/d000f.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {
constexpr quint8 kKeyB = 0x3C;
}

class TstCheckBounds : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString base() const { return m_dir.path() + QStringLiteral("/base"); }
    QString dload() const { return base() + QStringLiteral("/Dload/"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/cfg")).toLocal8Bit());
        QDir().mkpath(base() + QStringLiteral("/sys"));
    }

    void hostileFetch_data()
    {
        QTest::addColumn<QStringList>("faults");  // of rental host 1
        QTest::addColumn<QString>("listBy");      // the setting DLList
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("lines");
        // mainte.txt starts as a real redirection table and never ends: it is cut at its
        // bound, and what arrived is not applied (the list comes from rental host 1).
        QTest::addRow("endless-mainte")
            << QStringList{"--endless", "mainte.txt"} << "" << "1"
            << QStringList{"11113 The file is larger than 4194304 bytes\r\n",
                           "0 http://127.0.0.1/dload/000123.mdbからダウンロード成功\r\n"};
        QTest::addRow("trickling-list")
            << QStringList{"--trickle", "000123.mdb"} << "ftp" << "3"
            << QStringList{"11114 Transfer slower than 1024 bytes a second over 30 seconds\r\n",
                           "-11114127.0.0.1jx-isv0147qhn615wz/www/dload/000123.mdbからダウンロード失敗\r\n"};
    }
    void hostileFetch()
    {
        QFETCH(QStringList, faults);
        QFETCH(QString, listBy);
        QFETCH(QString, result);
        QFETCH(QStringList, lines);
        QDir(dload()).removeRecursively();
        QDir(m_dir.path() + QStringLiteral("/cfg")).removeRecursively();

        Installation inst;
        inst.AppPath = base() + QStringLiteral("/sys");
        inst.ProgramNo = 123;
        inst.KeyByteText = QStringLiteral("3C");
        inst.RegPrefix = QStringLiteral("T");
        inst.DbWorkspace = DatabaseWorkspace(WorkgroupFile(inst.AppPath));
        UpdateSites::Options options;
        options.host1Faults = faults;
        UpdateSites sites(options);
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const QString scratch = m_dir.path() + QStringLiteral("/scratch.mdb");
        QFile::remove(scratch);
        const ManifestRow row{0, MakeConnectionText("127.0.0.1", "qvn", "secret"), QStringLiteral("/www/files"),
                              QString(), QStringLiteral("data\\"), QStringLiteral("a.txt"),
                              QDateTime(QDate(2026, 12, 1), QTime(9, 0)), 10};
        WriteListDatabase({row}, QvnConfig{}.keyA, kKeyB, scratch, true);
        for (int h = 1; h <= 2; ++h) {
            sites.ftp(h).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
            sites.ftp(h).writeFile(QStringLiteral("www/dload/000123.mdb"), readFile(scratch));
        }
        const QString mainte =
            MainteText({{0, false, MakeConnectionText("127.0.0.1", "jx-isv01", "47qhn615wz"), "www/dload/",
                         MakeConnectionText("127.0.0.2", "jx-isv02", "tfam3pcz6s"), "dload2/"}},
                       QvnConfig{}.keyA, kKeyB);
        // Served whole it would send the check to rental host 2, which has no list.
        if (faults.contains(QStringLiteral("mainte.txt")))
            sites.ftp(1).writeFile(QStringLiteral("www/mainte.txt"), mainte.toLatin1());
        SaveSetting(inst.SettingsApp(), "INI", "DLList", listBy);
        sites.configure(inst.config);

        D000F w;
        auto *ftp = new FtpClient;
        ftp->Port = sites.ftpPort();
        w.setFtp(ftp);
        w.intRunmode = 1;
        // The program's clock stands still until the list's transfer has begun, then
        // runs five seconds every 50 ms, so that a rate window passes quickly.
        FakeClock clock(QDateTime(QDate(2026, 12, 12), QTime(10, 0)));
        QTimer runClock;
        connect(&runClock, &QTimer::timeout, [&] {
            if (w.txtLog().contains(QStringLiteral("Retrieve:") + dload() + QStringLiteral("000123new.mdb")))
                clock.advance(5);
        });
        runClock.start(50);
        // A fetch without a bound never ends: the cancel button ends the test's wait.
        bool fired = false;
        QTimer::singleShot(30000, &w, [&] {
            fired = true;
            w.cmdCancel_Click();
        });
        UpdateCheck(inst, w, 1);
        QVERIFY(!fired);
        const QString log = w.txtLog();
        for (const QString &line : lines)
            QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral("\n---\n") + log.right(600)));
        QCOMPARE(GetSetting(inst.SettingsApp(), "mainte", "dload", "<none>"), result);
        QVERIFY(!QFile::exists(dload() + QStringLiteral("mainte.txt")));
        QVERIFY(!QFile::exists(dload() + QStringLiteral("000123new.mdb")));
        QCOMPARE(QFile::exists(dload() + QStringLiteral("000123.mdb")), result == u"1");
    }
};

QTEST_GUILESS_MAIN(TstCheckBounds)
#include "tst_checkbounds.moc"
