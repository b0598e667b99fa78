// The per-day download log and the countdown wait, on an injected clock.
#include "common/downloadlog.h"
#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "publish/uploadlog.h"
#include "support/files.h"
#include "window/d000f.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace qvn;
using qvn::test::readFile;

class TestDownloadLog : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { setClockForTesting({}); }

    void blocksPerDay();
    void missingFolder();
    void logsArePrivate_data();
    void logsArePrivate();
    void countdown_data();
    void countdown();
    void countdownNamesItsReason();
};

void TestDownloadLog::blocksPerDay()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    QDateTime now(QDate(2026, 12, 7), QTime(23, 59, 0));
    setClockForTesting([&] { return now; });
    const QString block1 = QStringLiteral("\r\nDL開始: 26/12/07 23:50\r\nｺﾋﾟｰ終了: a (1)\r\n");
    WriteDownloadLog(block1, folder);
    WriteDownloadLog(QString(), folder);              // an empty box still ends a line
    WriteDownloadLog(QStringLiteral("x\u20acy😀"), folder);  // no CP932 mapping: "?"
    now = now.addSecs(120);                           // past midnight: a new file
    WriteDownloadLog(QStringLiteral("next day"), folder);

    const QString day1 = dir.filePath(QStringLiteral("261207Download.Log"));
    const QByteArray expected = encodeAnsi(block1).value() + "\r\n" + "\r\n" + "x?y?\r\n";
    QCOMPARE(readFile(day1).toHex(' '), expected.toHex(' '));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("261208Download.Log"))), QByteArray("next day\r\n"));
    QCOMPARE(DownloadLogPath(folder), dir.filePath(QStringLiteral("261208Download.Log")));
}

void TestDownloadLog::missingFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Dload/"));
    QVERIFY_THROWS_EXCEPTION(LogFileError, WriteDownloadLog(QStringLiteral("x"), folder));
    QVERIFY(!QFile::exists(folder));
}

// Both logs carry site passwords: a new log is created 0600 and one found with wider
// rights is tightened when written.
void TestDownloadLog::logsArePrivate_data()
{
    QTest::addColumn<bool>("uploadLog");
    QTest::addColumn<int>("existingMode");  // -1: no file yet
    QTest::addRow("download-log-new") << false << -1;
    QTest::addRow("download-log-world-readable") << false << 0644;
    QTest::addRow("upload-log-new") << true << -1;
    QTest::addRow("upload-log-world-readable") << true << 0666;
}

void TestDownloadLog::logsArePrivate()
{
    QFETCH(bool, uploadLog);
    QFETCH(int, existingMode);
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const QString path = uploadLog ? folder + QStringLiteral("26_12_07-09_00_00.log") : DownloadLogPath(folder);
    if (existingMode >= 0) {
        qvn::test::writeFile(path, "old\r\n");
        QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }
    if (uploadLog) {
        UploadLog log(dir.path(), QStringLiteral("26_12_07-09_00_00"));
        log.open();
        log.line(QStringLiteral("x"));
    } else {
        WriteDownloadLog(QStringLiteral("x"), folder);
    }
    struct stat st = {};
    QCOMPARE(stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0600);
    QVERIFY(readFile(path).startsWith(existingMode >= 0 ? "old\r\n" : ""));
}

void TestDownloadLog::countdown_data()
{
    QTest::addColumn<QTime>("startTime");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("action");  // what happens at the caption numbered actionAt
    QTest::addColumn<int>("actionAt");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<bool>("cancelled");
    QTest::addRow("zero seconds") << QTime(10, 0) << 0 << "none" << 0 << QStringList{} << false;
    QTest::addRow("1:2:5 counts down")
        << QTime(10, 0) << 3725 << "jump" << 5
        << QStringList{"1:2:5", "1:2:4", "1:2:3", "1:2:2", "1:2:1", "0:0:3", "0:0:2", "0:0:1"} << false;
    QTest::addRow("cancel") << QTime(10, 0) << 30 << "cancel" << 2 << QStringList{"0:0:30", "0:0:29"} << true;
    QTest::addRow("midnight") << QTime(23, 59, 58) << 10 << "midnight" << 1 << QStringList{"0:0:10"} << false;
    QTest::addRow("minutes") << QTime(12, 0) << 61 << "none" << 0 << QStringList{"0:1:1", "0:1:0", "0:0:59"}
                             << false;
}

void TestDownloadLog::countdown()
{
    QFETCH(QTime, startTime);
    QFETCH(int, seconds);
    QFETCH(QString, action);
    QFETCH(int, actionAt);
    QFETCH(QStringList, captions);
    QFETCH(bool, cancelled);

    QDateTime now(QDate(2026, 12, 7), startTime);
    const QDateTime end = now.addSecs(seconds);
    setClockForTesting([&] { return now; });
    D000F w;
    QStringList seen;
    // Each new remaining-time caption moves the clock on by one second, so every
    // pass of the wait sees the next second; the row's action replaces one step.
    connect(&w.lblTime, &UiLabel::changed, this, [&] {
        seen << w.lblTime.Caption();
        if (seen.size() == actionAt && action == QLatin1String("jump"))
            now = end.addSecs(-3);
        else if (seen.size() == actionAt && action == QLatin1String("cancel"))
            w.cmdCancel_Click();
        else if (seen.size() == actionAt && action == QLatin1String("midnight"))
            now = QDateTime(QDate(2026, 12, 8), QTime(0, 0, 1));
        else
            now = now.addSecs(1);
        if (seen.size() == 3 && action == QLatin1String("none") && seconds > 3)
            now = end;
    });
    WaitWithCountdown(w, seconds);
    QCOMPARE(seen, captions);
    QCOMPARE(w.lblStart.Caption(), QDateTime(QDate(2026, 12, 7), startTime).toString(QStringLiteral("yy/MM/dd HH:mm")));
    QCOMPARE(w.intCancel != 0, cancelled);
    if (captions.isEmpty())
        QCOMPARE(w.lblTime.Caption(), QStringLiteral("0"));
}

void TestDownloadLog::countdownNamesItsReason()
{
    // The publishing run's hour wait: the file line says what is waited for, and the last
    // file's figures do not stay as if a transfer were going on.
    QDateTime now(QDate(2026, 12, 7), QTime(10, 0));
    setClockForTesting([&] { return now; });
    D000F w;
    w.lblFileName.setCaption(QStringLiteral("dload.mdb　(3／3)"));
    w.lblCount.setCaption(QStringLiteral("1800"));
    w.lblPercent.setCaption(QStringLiteral("180 %"));
    w.lblRate.setCaption(QStringLiteral("12.0 KB/s"));
    connect(&w.lblTime, &UiLabel::changed, this, [&] { now = now.addSecs(1); });
    WaitWithCountdown(w, 2, QStringLiteral("1時間の待ち時間"));
    QCOMPARE(w.lblFileName.Caption(), QStringLiteral("1時間の待ち時間"));
    QCOMPARE(w.lblCount.Caption(), QString());
    QCOMPARE(w.lblPercent.Caption(), QString());
    QCOMPARE(w.lblRate.Caption(), QString());
    // Without a reason the labels stay as they are (the design's other waits).
    w.lblFileName.setCaption(QStringLiteral("a.dat"));
    WaitWithCountdown(w, 5);  // (its first caption, 0:0:5, differs from the last one shown)
    QCOMPARE(w.lblFileName.Caption(), QStringLiteral("a.dat"));
}

QTEST_GUILESS_MAIN(TestDownloadLog)
#include "tst_downloadlog.moc"
