// The stop flag and line-speed check against a real local FTP server.
#include "common/installation.h"
#include "ftp/ftpsession.h"
#include "base/runerror.h"
#include "support/ftpwindow.h"
#include "support/pyftpserver.h"
#include "lists/linespeed.h"
#include "lists/sites.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {
// The server listens on the loopback address; the user name and password are the ones PyFtpServer
// accepts.
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QString::fromLatin1(PyFtpServer::kUser);
const QString kPass = QString::fromLatin1(PyFtpServer::kPassword);
}  // namespace

// m_dir holds a base tree with sys and Dload folders. init points AppPath at base/sys before each
// test, and downloadFolder shows that LocalDownloadFolder then resolves to base/Dload/.
class TstLineSpeed : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    Installation m_inst;

    // Logs in to the server, runs the check and logs out.
    qint32 check(PyFtpServer &server, qint16 runmode = 1)
    {
        // The runmode is set on fw.w before login so that CheckLineSpeed sees it. If login fails,
        // 12345 is returned and neither the check nor the logout runs.
        FtpWindow fw(server.port());
        fw.w.intRunmode = runmode;
        if (FtpLogin(fw.w, kHost, kUser, kPass) != 0)
            return 12345;
        const qint32 speed = CheckLineSpeed(m_inst, fw.w, kHost, kUser, kPass);
        FtpLogout(fw.w, kHost, kUser, kPass);
        return speed;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // mkpath creates the missing parents too, so base itself needs no separate call.
        QDir().mkpath(m_dir.path() + QStringLiteral("/base/sys"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/base/Dload"));
    }

    void init()
    {
        // m_inst is rebuilt before every test function and every data row, so SiteIndex or
        // DlMainteStop set by one row cannot leak into the next.
        m_inst = Installation{};
        m_inst.AppPath = m_dir.path() + QStringLiteral("/base/sys");
        m_inst.SiteIndex = 1;
    }

    void downloadFolder()
    {
        QCOMPARE(LocalDownloadFolder(m_inst), m_dir.path() + QStringLiteral("/base/Dload/"));
        const QString saved = m_inst.AppPath;
        // An AppPath outside the prepared tree makes LocalDownloadFolder throw RunError. init
        // resets AppPath anyway if the check returns early.
        m_inst.AppPath = QStringLiteral("/opt/qvn/bin");
        QVERIFY_THROWS_EXCEPTION(RunError, LocalDownloadFolder(m_inst));
        m_inst.AppPath = saved;
    }

    void stopFlagAndTestFiles_data()
    {
        QTest::addColumn<int>("siteIndex");
        QTest::addColumn<int>("mainteStop");
        QTest::addColumn<int>("runmode");
        QTest::addColumn<QStringList>("files");
        // A 1 accepts any speed of 0 or more; every other value must match the result exactly.
        QTest::addColumn<int>("expected");  // 1: a measurement (0 or more)
        // These rows fix the cases: with allteishi.txt present under runmode 1 the result is -2,
        // while runmodes 5 and 19 still measure. DlMainteStop 2 measures with idown.txt, and 1
        // without it gives -550. Site 2 looks in apps, site 0 in data.
        QTest::addRow("stop-flag") << 1 << 0 << 1 << QStringList{"www/allteishi.txt", "www/itest.txt"} << -2;
        QTest::addRow("no-test-file") << 1 << 0 << 1 << QStringList{} << -550;
        QTest::addRow("publishing-ignores-flag") << 1 << 0 << 5 << QStringList{"www/allteishi.txt", "www/itest.txt"} << 1;
        QTest::addRow("publishing-19-ignores-flag") << 1 << 0 << 19 << QStringList{"www/allteishi.txt", "www/itest.txt"} << 1;
        QTest::addRow("mainte-uses-idown") << 1 << 2 << 1 << QStringList{"www/allteishi.txt", "www/idown.txt"} << 1;
        QTest::addRow("mainte-without-idown") << 1 << 1 << 1 << QStringList{"www/itest.txt"} << -550;
        QTest::addRow("site-2-tests-in-apps") << 2 << 0 << 1 << QStringList{"apps/itest.txt"} << 1;
        QTest::addRow("site-2-not-in-www") << 2 << 0 << 1 << QStringList{"www/itest.txt"} << -550;
        QTest::addRow("site-0-data") << 0 << 0 << 1 << QStringList{"data/itest.txt"} << 1;
    }
    void stopFlagAndTestFiles()
    {
        QFETCH(int, siteIndex);
        QFETCH(int, mainteStop);
        QFETCH(int, runmode);
        QFETCH(QStringList, files);
        QFETCH(int, expected);
        PyFtpServer server;
        // Each listed file gets 4000 bytes before the server starts.
        for (const QString &f : files)
            server.writeFile(f, patternBytes(4000));
        QVERIFY2(server.start(), qPrintable(server.error()));
        m_inst.SiteIndex = qint16(siteIndex);
        m_inst.DlMainteStop = qint16(mainteStop);
        const qint32 speed = check(server, qint16(runmode));
        if (expected == 1)
            QVERIFY2(speed >= 0, qPrintable(QString::number(speed)));
        else
            QCOMPARE(speed, expected);
        // On a measurement, the last listed file must arrive whole in the local download folder.
        // For "www/idown.txt", section(u'/', -1) gives "idown.txt", which must be 4000 bytes.
        if (expected == 1) {
            const QString name = files.last().section(u'/', -1);
            QCOMPARE(QFileInfo(LocalDownloadFolder(m_inst) + name).size(), qint64(4000));
        }
    }

    void measuresThrottledLine()
    {
        // 60000 bytes at 20000 bytes a second: about three seconds.
        PyFtpServer server({QStringLiteral("--throttle"), QStringLiteral("20000")});
        server.writeFile(QStringLiteral("www/itest.txt"), patternBytes(60000));
        QVERIFY2(server.start(), qPrintable(server.error()));
        const qint32 speed = check(server);
        // The bounds lie on both sides of the 20000-a-second throttle and leave room for timing
        // slack.
        QVERIFY2(speed > 5000 && speed < 40000, qPrintable(QString::number(speed)));
    }

    void cutsOffAfterFiveSeconds()
    {
        // A test file that would need 20 seconds: the measurement ends near 5 seconds and
        // is computed from what arrived.
        PyFtpServer server({QStringLiteral("--throttle"), QStringLiteral("10000")});
        server.writeFile(QStringLiteral("www/itest.txt"), patternBytes(200000));
        QVERIFY2(server.start(), qPrintable(server.error()));
        QElapsedTimer t;
        t.start();
        const qint32 speed = check(server);
        // 200000 bytes at 10000 a second would take 20 s, so finishing under 15 s shows the
        // cut-off. The partial file must also be smaller than 200000.
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(speed > 2000 && speed < 30000, qPrintable(QString::number(speed)));
        QVERIFY(QFileInfo(LocalDownloadFolder(m_inst) + QStringLiteral("itest.txt")).size() < 200000);
    }
};

QTEST_GUILESS_MAIN(TstLineSpeed)
#include "tst_linespeed.moc"
