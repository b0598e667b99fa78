// The window's handlers of the FTP control's events and of its two stall timers: rate
// and remaining-time texts, the minimum-speed watch, the completion flags.
#include "platform/os/clock.h"
#include "window/d000f.h"

#include <QtTest>

using namespace qvn;

namespace {

// An FTP control that only records what the handlers do to it.
class RecordingFtp : public FtpControl
{
public:
    // State() reports this field, which tests set directly; Abort() switches it to Closed.
    int state = FtpState::Connected;
    // Counts Abort() calls, the only effect the tests check; every other call does nothing and
    // returns 0.
    int aborts = 0;
    int State() const override { return state; }
    int Login(const QString &, const QString &, const QString &, const QString &) override { return 0; }
    int Logout() override { return 0; }
    void Abort() override { ++aborts; state = FtpState::Closed; }
    int AbortCommand() override { return 0; }
    int Retrieve(const QString &, const QString &, qint64 &) override { return 0; }
    int Store(const QString &, const QString &) override { return 0; }
    int Command(const QString &, QString &) override { return 0; }
    int NameList(const QString &) override { return 0; }
    int MakeDirectory(const QString &) override { return 0; }
};

// Tests move the fake clock by offsets from this instant.
const QDateTime kBase(QDate(2026, 12, 12), QTime(10, 0, 0));
// kBase's time of day as seconds since midnight (10 × 3600), the form gStart and lngTimeS use.
const qint32 kBaseSeconds = 36000;

}  // namespace

// Drives D000F's FTP event handlers under a fake clock: each test sets now, calls a handler, then
// checks labels, flags, the log text and the recording control.
class TstFtpEvents : public QObject
{
    Q_OBJECT
    D000F *w = nullptr;
    RecordingFtp *ftp = nullptr;
    // The time the fake clock returns; assigning it is how a test lets time pass.
    QDateTime now;

private slots:
    void init()
    {
        now = kBase;
        // The lambda reads now on each call, so later assignments take effect without registering
        // again.
        setClockForTesting([this] { return now; });
        w = new D000F;
        ftp = new RecordingFtp;
        w->setFtp(ftp);
        // Transfers are timed from kBase, so the offset a test adds to now is the elapsed time.
        w->gStart = kBaseSeconds;
    }
    void cleanup()
    {
        delete w;
        // Registering an empty function hands the clock back.
        setClockForTesting({});
    }

    void rateText_data();
    void rateText();
    void minimumSpeedWatch();
    void minimumSpeedWindow_data();
    void minimumSpeedWindow();
    void judgedAcrossMidnight();
    void acrossMidnight();
    void remainTime_data();
    void remainTime();
    void progressFlags_data();
    void progressFlags();
    void progressLabelsAndTimers();
    void progressErrorSideEffects();
    void stallTimers();
    void errorEvent_data();
    void errorEvent();
    void stateTexts_data();
    void stateTexts();
};

void TstFtpEvents::rateText_data()
{
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    // Rates divide by 1000: up to 1000 bytes per second the text is in bytes, above that in KByte
    // with one decimal, above 1000000 in MByte.
    QTest::addRow("1000-bytes") << 1000 << 1000 << QStringLiteral("1000 Byte/Sec");
    QTest::addRow("1001-bytes") << 1000 << 1001 << QStringLiteral("1.0 KByte/Sec");
    QTest::addRow("1000000-bytes") << 1000 << 1000000 << QStringLiteral("1000.0 KByte/Sec");
    QTest::addRow("1000001-bytes") << 1000 << 1000001 << QStringLiteral("1.0 MByte/Sec");
    QTest::addRow("1500000-bytes") << 1000 << 1500000 << QStringLiteral("1.5 MByte/Sec");
    QTest::addRow("one-byte") << 1000 << 1 << QStringLiteral("1 Byte/Sec");
    // The fixed no-rate text appears for no bytes yet, for 1 byte over 4 s (0.25 rounds to 0), and
    // for 400 ms, which rounds to 0 elapsed seconds.
    QTest::addRow("nothing-yet") << 5000 << 0 << QStringLiteral("計測不可能");
    QTest::addRow("rate-rounds-to-zero") << 4000 << 1 << QStringLiteral("計測不可能");
    QTest::addRow("within-half-second") << 400 << 5000 << QStringLiteral("計測不可能");
    // Elapsed seconds round halves to even: 2.5 s counts as 2, 3.5 s as 4.
    QTest::addRow("elapsed-2.5") << 2500 << 5000 << QStringLiteral("2.5 KByte/Sec");
    // 8000 bytes over 4 s (3.5 rounded to even) is 2000 bytes per second; counting 3 s would have
    // shown 2.7.
    QTest::addRow("elapsed-3.5") << 3500 << 8000 << QStringLiteral("2.0 KByte/Sec");
    // 1024 / 1000 = 1.024, which shows with one decimal as 1.0.
    QTest::addRow("decimal-divisor") << 1000 << 1024 << QStringLiteral("1.0 KByte/Sec");
}

void TstFtpEvents::rateText()
{
    QFETCH(int, elapsedMs);
    QFETCH(int, count);
    QFETCH(QString, text);
    now = kBase.addMSecs(elapsedMs);
    QCOMPARE(w->RateText(count), text);
}

void TstFtpEvents::minimumSpeedWatch()
{
    const QString line = QStringLiteral("ｴﾗｰ: 30秒間以上、回線速度が最低回線速度を下まわりました。\r\n");
    // What the progress handler does with each transfer event's byte count.
    const auto watch = [this](qint32 count) { w->WatchMinimumSpeed(w->CurrentRate(count)); };
    // Minimum rate of 1000 bytes per second; each watch call compares the measured rate with it.
    w->lngSpeed = 1000;
    // The first event right after the start cannot be measured: the period below the
    // minimum starts there.
    now = kBase.addMSecs(300);
    // At 300 ms the elapsed time rounds to 0 s, so no rate can be given and the slow period starts
    // at this second, kBaseSeconds.
    QCOMPARE(w->RateText(100), QStringLiteral("計測不可能"));
    watch(100);
    // lngTimeS holds the start of a slow period as seconds since midnight; 0 means no period is
    // running.
    QCOMPARE(w->lngTimeS, kBaseSeconds);
    now = kBase.addSecs(30);
    // Exactly 30 s below the minimum is still tolerated; only more than 30 s aborts.
    watch(100);
    QCOMPARE(ftp->aborts, 0);
    QCOMPARE(w->intFtpError, qint16(0));
    // A good rate in between ends the period.
    now = kBase.addSecs(31);
    // 62000 bytes over 31 s is 2000 bytes per second, above the minimum, so lngTimeS returns to 0.
    watch(31 * 2000);
    QCOMPARE(w->lngTimeS, 0);
    QCOMPARE(ftp->aborts, 0);
    // A new slow period counts from its own start.
    now = kBase.addSecs(40);
    watch(100);
    QCOMPARE(w->lngTimeS, kBaseSeconds + 40);
    now = kBase.addSecs(70);
    watch(100);
    QCOMPARE(ftp->aborts, 0);
    now = kBase.addSecs(71);
    // 71 - 40 = 31 s below the minimum, one more than allowed: the control is aborted, intFtpError
    // becomes -1 and the log line is appended.
    watch(100);
    QCOMPARE(ftp->aborts, 1);
    QCOMPARE(w->intFtpError, qint16(-1));
    QVERIFY(w->txtLog().endsWith(line));

    // With no minimum the watch never fires, even when nothing moves.
    w->lngSpeed = 0;
    w->lngTimeS = 0;
    w->intFtpError = 0;
    now = kBase.addSecs(500);
    watch(0);
    QCOMPARE(w->lngTimeS, 0);
    QCOMPARE(ftp->aborts, 1);

    // The progress handler runs the watch on every transfer event.
    w->lngSpeed = 1000;
    // A period that began at 10:06:40 is 100 s old at 10:08:20, and 100 bytes over 500 s is far
    // below 1000, so one progress event aborts again.
    w->lngTimeS = kBaseSeconds + 400;
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QString(), 100, 0);
    QCOMPARE(ftp->aborts, 2);
    QCOMPARE(w->intFtpError, qint16(-1));
}

void TstFtpEvents::minimumSpeedWindow_data()
{
    QTest::addColumn<QDateTime>("start");
    // Two of the three starts have 35-second windows that pass midnight.
    QTest::addRow("noon") << QDateTime(kBase.date(), QTime(12, 0, 0));
    QTest::addRow("ten-seconds-before-midnight") << QDateTime(kBase.date(), QTime(23, 59, 50));
    QTest::addRow("at-midnight-less-a-second") << QDateTime(kBase.date(), QTime(23, 59, 59));
}

// A line below the minimum for more than 30 seconds is ended whether or not midnight
// falls inside those seconds.
void TstFtpEvents::minimumSpeedWindow()
{
    QFETCH(QDateTime, start);
    w->lngSpeed = 1000;
    now = start;
    w->WatchMinimumSpeed(0);
    // The period starts at the clock's second of the day, such as 86390 for 23:59:50.
    QCOMPARE(w->lngTimeS, start.time().msecsSinceStartOfDay() / 1000);
    now = start.addSecs(30);
    w->WatchMinimumSpeed(0);
    QCOMPARE(ftp->aborts, 0);
    QCOMPARE(w->intFtpError, qint16(0));
    // For the late starts the clock now reads a second of day smaller than lngTimeS, yet 35 s are
    // still counted and the line is aborted.
    now = start.addSecs(35);
    w->WatchMinimumSpeed(0);
    QCOMPARE(ftp->aborts, 1);
    QCOMPARE(w->intFtpError, qint16(-1));
    QVERIFY(w->txtLog().endsWith(QStringLiteral("ｴﾗｰ: 30秒間以上、回線速度が最低回線速度を下まわりました。\r\n")));
}

// A transfer whose data flow has not been measured yet is judged by its rate since its
// start, which midnight does not turn into nothing: a line that moved 2000 bytes a
// second since 23:59:50 is not below a minimum of 1000 at 00:00:25.
void TstFtpEvents::judgedAcrossMidnight()
{
    const QDateTime start(kBase.date(), QTime(23, 59, 50));
    w->lngSpeed = 1000;
    // 86390 is 23:59:50 as seconds since midnight, the transfer's start.
    w->gStart = 86390;
    now = start;
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QString(), 1, 0);
    now = start.addSecs(35);
    // 70000 bytes over 35 s is 2000 bytes per second, above the minimum, so no slow period is left
    // running.
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QString(), 35 * 2000, 0);
    QCOMPARE(w->lngTimeS, 0);
    // A line that moved 500 bytes a second is: its slow period starts.
    w->gStart = 86390;
    // A fresh LineRateMeter drops the data flow measured in the first run, so the second run is
    // judged by its rate since the start.
    w->lineRate = LineRateMeter();
    now = start;
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QString(), 1, 0);
    now = start.addSecs(35);
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QString(), 35 * 500, 0);
    // 17500 bytes over 35 s is 500 bytes per second, below 1000; the period starts at 00:00:25,
    // stored as 25.
    QCOMPARE(w->lngTimeS, 25);
}

void TstFtpEvents::acrossMidnight()
{
    w->gStart = 86390;
    // The transfer started at 23:59:50 and the clock now reads 00:00:05 the next day, 15 s later.
    now = QDateTime(kBase.date().addDays(1), QTime(0, 0, 5));
    QCOMPARE(w->RateText(50000), QStringLiteral("計測不可能"));
    QCOMPARE(w->RemainTimeText(50000, 100000), QStringLiteral("0 秒"));
}

void TstFtpEvents::remainTime_data()
{
    // lblTime.Tag holds the last estimate shown, in seconds as text; each new estimate is compared
    // with it.
    QTest::addColumn<QString>("tagIn");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("remaining");  // remaining size handed in
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tagOut");
    // Elapsed 1 s and count 1 give a rate of 1 byte per second, so the estimate is
    // remaining - 1 seconds.
    QTest::addRow("keeps-lower-shown") << "100" << 1000 << 1 << 121 << QStringLiteral("2 分") << "100";
    QTest::addRow("29-higher-kept") << "100" << 1000 << 1 << 130 << QStringLiteral("2 分") << "100";
    // 130 s is 30 above 100, enough to replace the tag; any lower estimate, such as 90, replaces
    // it at once.
    QTest::addRow("30-higher-replaces") << "100" << 1000 << 1 << 131 << QStringLiteral("2 分") << "130";
    QTest::addRow("lower-replaces") << "100" << 1000 << 1 << 91 << QStringLiteral("2 分") << "90";
    // Up to 60 s the text is in seconds; 61 s switches to minutes, and 61 / 60 rounds to 1.
    QTest::addRow("60-seconds") << "0" << 1000 << 1 << 61 << QStringLiteral("60 秒") << "60";
    QTest::addRow("61-seconds") << "0" << 1000 << 1 << 62 << QStringLiteral("1 分") << "61";
    // 150 / 60 = 2.5 and 90 / 60 = 1.5 both round to the even 2.
    QTest::addRow("150-rounds-half-even") << "0" << 1000 << 1 << 151 << QStringLiteral("2 分") << "150";
    QTest::addRow("90-rounds-half-even") << "0" << 1000 << 1 << 91 << QStringLiteral("2 分") << "90";
    // An estimate of 0 shows 0 seconds and leaves the tag at 50.
    QTest::addRow("done") << "50" << 1000 << 1 << 1 << QStringLiteral("0 秒") << "50";
    // 300 ms rounds to 0 s, so there is no rate and no estimate, and 0 seconds is shown.
    QTest::addRow("unmeasurable") << "0" << 300 << 1000 << 5000 << QStringLiteral("0 秒") << "0";
    // An estimate of -800 s shows 0 seconds and is not stored in the tag.
    QTest::addRow("negative-not-kept") << "0" << 1000 << 1 << -799 << QStringLiteral("0 秒") << "0";
    // A tag that is not a number is replaced by the estimate of 10 s.
    QTest::addRow("non-numeric-tag") << "x" << 1000 << 1 << 11 << QStringLiteral("10 秒") << "10";
}

void TstFtpEvents::remainTime()
{
    QFETCH(QString, tagIn);
    QFETCH(int, elapsedMs);
    QFETCH(int, count);
    QFETCH(int, remaining);
    QFETCH(QString, text);
    QFETCH(QString, tagOut);
    w->lblTime.Tag = tagIn;
    now = kBase.addMSecs(elapsedMs);
    QCOMPARE(w->RemainTimeText(count, remaining), text);
    QCOMPARE(w->lblTime.Tag, tagOut);
}

void TstFtpEvents::progressFlags_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("downLoad");
    QTest::addColumn<int>("login");
    QTest::addColumn<int>("logout");
    QTest::addColumn<int>("md");
    QTest::addColumn<int>("ftpError");
    const QString r226 = QStringLiteral("226 Transfer complete.\r\n");
    // A 226 reply sets intDownLoad to 1 for Retr and for raw user commands, but not for User, nor
    // under status 1 or 2.
    QTest::addRow("226-retr") << int(FtpCmd::Retr) << 0 << r226 << 1 << 0 << 0 << 0 << 0;
    QTest::addRow("226-user-ignored") << int(FtpCmd::User) << 0 << r226 << 0 << 0 << 0 << 0 << 0;
    QTest::addRow("226-raw") << int(FtpCmd::UserCommand) << 0 << r226 << 1 << 0 << 0 << 0 << 0;
    QTest::addRow("226-working") << int(FtpCmd::Retr) << 1 << r226 << 0 << 0 << 0 << 0 << 0;
    // Status 2 sets intFtpError to -1 without touching the download flag.
    QTest::addRow("226-error") << int(FtpCmd::Retr) << 2 << r226 << 0 << 0 << 0 << 0 << -1;
    // Only a 226 reply marks the download; 250 does not.
    QTest::addRow("250-retr") << int(FtpCmd::Retr) << 0 << QStringLiteral("250 ok\r\n") << 0 << 0 << 0 << 0 << 0;
    // 230 sets intLogin to -1 only when it answers Pass; a 331 reply to Pass leaves it at 0.
    QTest::addRow("230-pass") << int(FtpCmd::Pass) << 0 << QStringLiteral("230 in\r\n") << 0 << -1 << 0 << 0 << 0;
    QTest::addRow("230-user") << int(FtpCmd::User) << 0 << QStringLiteral("230 in\r\n") << 0 << 0 << 0 << 0 << 0;
    QTest::addRow("331-pass") << int(FtpCmd::Pass) << 0 << QStringLiteral("331 pw\r\n") << 0 << 0 << 0 << 0 << 0;
    QTest::addRow("221-quit") << int(FtpCmd::Quit) << 0 << QStringLiteral("221 bye\r\n") << 0 << 0 << -1 << 0 << 0;
    // Mkd sets intMD to 1 on success and to 2 when refused; the refusal also sets intFtpError.
    QTest::addRow("mkd-ok") << int(FtpCmd::Mkd) << 0 << QStringLiteral("257 made\r\n") << 0 << 0 << 0 << 1 << 0;
    QTest::addRow("mkd-refused") << int(FtpCmd::Mkd) << 2 << QStringLiteral("550 exists\r\n") << 0 << 0 << 0 << 2 << -1;
    // Status 3 changes no flag at all.
    QTest::addRow("status-3") << int(FtpCmd::Retr) << 3 << r226 << 0 << 0 << 0 << 0 << 0;
}

void TstFtpEvents::progressFlags()
{
    QFETCH(int, command);
    QFETCH(int, status);
    QFETCH(QString, reply);
    w->Ftp1_Progress(command, status, reply, 0, 0);
    QTEST(int(w->intDownLoad), "downLoad");
    QTEST(int(w->intLogin), "login");
    QTEST(int(w->intLogout), "logout");
    QTEST(int(w->intMD), "md");
    QTEST(int(w->intFtpError), "ftpError");
    QCOMPARE(w->strReply, reply);
    QVERIFY(w->txtLog().startsWith(reply));  // logged exactly as received
}

void TstFtpEvents::progressLabelsAndTimers()
{
    // lngResCount is added to the event's count: 800 + 200 gives the 1000 shown.
    w->lngResCount = 800;
    w->lblPercent.setCaption(QStringLiteral("untouched"));
    now = kBase.addSecs(2);
    // 200 bytes over 2 s gives the 100 Byte/Sec shown; lngResCount does not enter the rate.
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QString(), 200, 0);
    QCOMPARE(w->lblCount.Caption(), QStringLiteral("1000"));
    QCOMPARE(w->lblPercent.Caption(), QStringLiteral("untouched"));  // size unknown
    QCOMPARE(w->lblRate.Caption(), QStringLiteral("100 Byte/Sec"));
    QVERIFY(w->xferTimer(0).Enabled());
    QVERIFY(w->xferTimer(1).Enabled());

    // A negative size leaves the percent label as it was, the same as a size of 0.
    w->Ftp1_Progress(FtpCmd::Stor, FtpStatus::Working, QString(), 200, -5);
    QCOMPARE(w->lblPercent.Caption(), QStringLiteral("untouched"));
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QString(), 200, 2000);
    // With a size of 2000, (800 + 200) / 2000 gives 50%.
    QCOMPARE(w->lblPercent.Caption(), QStringLiteral("50%"));
    // remaining size 2000 - 800, minus 200 received, at 100 bytes/s: 10 s.
    QCOMPARE(w->lblTime.Caption(), QStringLiteral("10 秒"));

    // Non-transfer commands leave the labels alone but still restart the timers.
    w->xferTimer(0).setEnabled(false);
    // If this Type event were applied, its count of 999 would change the count label.
    w->Ftp1_Progress(FtpCmd::Type, FtpStatus::Working, QStringLiteral("200 ok\r\n"), 999, 999);
    QCOMPARE(w->lblCount.Caption(), QStringLiteral("1000"));
    QVERIFY(w->xferTimer(0).Enabled());

    // Any other status stops both timers.
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Ok, QStringLiteral("226 ok\r\n"), 1200, 2000);
    QVERIFY(!w->xferTimer(0).Enabled());
    QVERIFY(!w->xferTimer(1).Enabled());
    // A Working event restarts both timers first, so the Error event is seen stopping timers that
    // were running.
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QString(), 1, 2000);
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Error, QStringLiteral("426 broken\r\n"), 1, 2000);
    QVERIFY(!w->xferTimer(0).Enabled());
    QVERIFY(!w->xferTimer(1).Enabled());
}

void TstFtpEvents::progressErrorSideEffects()
{
    // A UserCommand error appends the reply and then a fixed protocol-error prefix, without
    // aborting.
    w->Ftp1_Progress(FtpCmd::UserCommand, FtpStatus::Error, QStringLiteral("500 no\r\n"), 0, 0);
    QCOMPARE(w->txtLog(), QStringLiteral("500 no\r\nﾌﾟﾛﾄｺﾙ ｴﾗｰ: "));
    QCOMPARE(ftp->aborts, 0);
    w->Ftp1_Progress(FtpCmd::Pass, FtpStatus::Error, QStringLiteral("530 bad\r\n"), 0, 0);
    QCOMPARE(ftp->aborts, 1);  // a rejected password drops the connection
    // The same error answering User keeps the connection.
    w->Ftp1_Progress(FtpCmd::User, FtpStatus::Error, QStringLiteral("530 bad\r\n"), 0, 0);
    QCOMPARE(ftp->aborts, 1);

    ftp->Listing.Text = QStringLiteral("data/a.txt\r\ndata/b.txt\r\n");
    const qsizetype before = w->txtLog().size();
    // After a successful Nlst the handler appends Listing.Text to the log right after the reply.
    w->Ftp1_Progress(FtpCmd::Nlst, FtpStatus::Ok, QStringLiteral("226 ok\r\n"), 0, 0);
    QCOMPARE(w->txtLog().mid(before), QStringLiteral("226 ok\r\ndata/a.txt\r\ndata/b.txt\r\n"));
}

void TstFtpEvents::stallTimers()
{
    // Short intervals stand in for the 30 and 60 seconds the transfers use.
    w->xferTimer(0).setInterval(40);
    w->xferTimer(1).setInterval(120);
    // A Working event enables both timers, so both start counting from here.
    w->Ftp1_Progress(FtpCmd::Retr, FtpStatus::Working, QStringLiteral("150 go\r\n"), 0, 0);
    // The shorter timer fires first, sets intDownLoad to 1, logs its timeout line and disables
    // itself.
    QTRY_COMPARE_WITH_TIMEOUT(w->intDownLoad, qint16(1), 5000);
    QVERIFY(w->txtLog().contains(QStringLiteral("ﾀｲﾑｱｳﾄ: ﾀﾞｳﾝﾛｰﾄﾞ中ﾌﾗｸﾞを解除しました.\r\n")));
    QVERIFY(!w->xferTimer(0).Enabled());
    // The longer timer then aborts the connection and logs a line ending with the closed text.
    QTRY_COMPARE_WITH_TIMEOUT(ftp->aborts, 1, 5000);
    QVERIFY(w->txtLog().endsWith(QStringLiteral("ﾀｲﾑｱｳﾄ: 接続を閉じました.\r\n")));
    QVERIFY(!w->xferTimer(1).Enabled());
    // Each fires once until enabled again.
    w->intDownLoad = 0;
    // 300 ms is more than twice the longer interval, so a timer still enabled would have fired
    // again.
    QTest::qWait(300);
    QCOMPARE(ftp->aborts, 1);
    QCOMPARE(w->intDownLoad, qint16(0));
    QCOMPARE(w->txtLog().count(QStringLiteral("ﾀｲﾑｱｳﾄ")), 2);
}

void TstFtpEvents::errorEvent_data()
{
    QTest::addColumn<int>("runmode");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("flags");
    QTest::addColumn<bool>("runLog");
    // flags says whether reply, log, intFtpError and intLogout change; runLog says whether a line
    // goes to the run log.
    QTest::addRow("notice-update-check") << 1 << 11101 << false << false;
    // Under run mode 1 only the 11105 error changes the flags, and neither writes a run log line.
    QTest::addRow("error-update-check") << 1 << 11105 << true << false;
    // Run modes 4 and 19 also write the run log line; the negative mode does not.
    QTest::addRow("notice-publishing") << 4 << 11101 << false << true;
    QTest::addRow("error-publishing-19") << 19 << 11105 << true << true;
    QTest::addRow("negative-mode") << -4 << 11105 << true << false;
}

void TstFtpEvents::errorEvent()
{
    QFETCH(int, runmode);
    QFETCH(int, number);
    QFETCH(bool, flags);
    QFETCH(bool, runLog);
    QByteArray written;
    // Collects run log writes in memory instead of a file.
    w->writeRunLogFile = [&](const QByteArray &b) { written += b; };
    w->intRunmode = qint16(runmode);
    w->strLogFile = QStringLiteral("000123.mdb");
    w->strReply = QStringLiteral("before");
    // A fixed time of day, so the run log line carries 09:08:07.
    now = QDateTime(kBase.date(), QTime(9, 8, 7));
    w->Ftp1_Error(number, QStringLiteral("Connection lost"));
    const QString text = QString::number(number) + QStringLiteral(" Connection lost");
    // When the flags change, the reply becomes the number, a space and the description, and the
    // log receives the same text with CRLF.
    QCOMPARE(w->strReply, flags ? text : QStringLiteral("before"));
    QCOMPARE(w->txtLog(), flags ? text + QStringLiteral("\r\n") : QString());
    QCOMPARE(w->intFtpError, qint16(flags ? -1 : 0));
    QCOMPARE(w->intLogout, qint16(flags ? -1 : 0));
    // Run log line: list file name, time of day, "Error = " with the number, then the description.
    QCOMPARE(written, runLog ? "000123.mdb,09:08:07,Error = " + QByteArray::number(number) + ",Connection lost\r\n"
                             : QByteArray());
}

void TstFtpEvents::stateTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    // States 0 to 3 each append a fixed line.
    QTest::addRow("closed") << 0 << QStringLiteral("接続を閉じました.\r\n");
    QTest::addRow("connecting") << 1 << QStringLiteral("接続中です｡\r\n");
    QTest::addRow("connected") << 2 << QStringLiteral("接続しました.\r\n");
    QTest::addRow("closing") << 3 << QStringLiteral("切断中です｡\r\n");
    // Any other state appends nothing.
    QTest::addRow("unknown") << 4 << QString();
}

void TstFtpEvents::stateTexts()
{
    QFETCH(int, state);
    ftp->state = state;
    // The handler takes the new state from the control, set just above.
    w->Ftp1_StateChanged();
    QTEST(w->txtLog(), "text");
}

QTEST_GUILESS_MAIN(TstFtpEvents)
#include "tst_ftpevents.moc"
