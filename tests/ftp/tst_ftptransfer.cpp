// RetrieveFile and StoreFile over a real control against pyftpdlib (fault options)
// and the scripted server (exact command transcript).
#include "ftp/ftpsession.h"
#include "ftp/transfer.h"
#include "support/files.h"
#include "support/ftpeventlog.h"
#include "support/ftpwindow.h"
#include "support/pyftpserver.h"
#include "support/scriptedftpserver.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QString::fromLatin1(PyFtpServer::kUser);
const QString kPass = QString::fromLatin1(PyFtpServer::kPassword);

// A control whose Retrieve is always refused as busy; counts the calls.
class BusyFtp : public FtpControl
{
public:
    // Counters read by retrieveBusyTwentyTimes to check how often RetrieveFile retried, cancelled
    // the command and aborted.
    int retrieves = 0, abortCommands = 0, aborts = 0;
    // Always reports Connected, so the code under test never sees the control as closed.
    int State() const override { return FtpState::Connected; }
    int Login(const QString &, const QString &, const QString &, const QString &) override { return 0; }
    int Logout() override { return 0; }
    void Abort() override { ++aborts; }
    int AbortCommand() override { ++abortCommands; return 0; }
    // Every attempt is refused as busy, which drives RetrieveFile through all of its retries.
    int Retrieve(const QString &, const QString &, qint64 &) override { ++retrieves; return FtpErr::Busy; }
    int Store(const QString &, const QString &) override { return 0; }
    int Command(const QString &, QString &) override { return 0; }
    int NameList(const QString &) override { return 0; }
    int MakeDirectory(const QString &) override { return 0; }
};
}  // namespace

class TstFtpTransfer : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Every test and data row shares the one temporary folder, so file names are chosen per test.
    QString local(const QString &name) const { return dir.filePath(name); }

private slots:
    void replyToResult_data();
    void replyToResult();
    void retrieveWhole();
    void retrieveResumeTranscript();
    void retrieveFailures_data();
    void retrieveFailures();
    void retrieveIgnoresEarlierError();
    void retrieveCancel();
    void retrieveBusyTwentyTimes();
    void retrieveOwnTimeout();
    void retrieveStallEndedByTimers();
    void storeLowerCaseAndSize();
    void storeTranscript();
    void storeFailures_data();
    void storeFailures();
};

void TstFtpTransfer::replyToResult_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("result");
    // A reply with a numeric code and then a blank gives the negated code (550 becomes -550, 11105
    // becomes -11105). A reply with no code, no blank after the code, a leading blank, letters, or
    // a '-' after the code as in a multi-line reply gives -2 instead.
    QTest::addRow("550") << "550 No such file.\r\n" << -550;
    QTest::addRow("error-event") << "11105 Connection lost: closed" << -11105;
    QTest::addRow("no-code") << "Connection lost" << -2;
    QTest::addRow("no-blank") << "550\r\n" << -2;
    QTest::addRow("empty") << "" << -2;
    QTest::addRow("leading-blank") << " 550 x" << -2;
    QTest::addRow("letters") << "55a x" << -2;
    QTest::addRow("multi-line") << "550-first\r\n550 last\r\n" << -2;
}

void TstFtpTransfer::replyToResult()
{
    QFETCH(QString, reply);
    QTEST(int(ReplyToResult(reply)), "result");
}

void TstFtpTransfer::retrieveWhole()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QByteArray content = patternBytes(1 << 20, 1);
    server.writeFile(QStringLiteral("list/000123.mdb"), content);
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    const QString target = local(QStringLiteral("000123.mdb"));
    // A size of 0 asks for no resume, and a timeout of 0 means the transfer has no time limit of
    // its own.
    qint32 size = 0, timeout = 0;
    QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("list/000123.mdb"), target, size, timeout),
             qint16(0));
    QCOMPARE(size, qint32(content.size()));
    QVERIFY(readFile(target) == content);
    // The target did not exist before, so no resume offset was taken.
    QCOMPARE(f.w.lngResCount, 0);
    QCOMPARE(f.w.intDownLoad, qint16(1));
    QCOMPARE(f.w.lblCount.Caption(), QString::number(content.size()));
    QCOMPARE(f.w.lblPercent.Caption(), QStringLiteral("100%"));
    // The start label holds a clock time in hours, minutes and seconds.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(f.w.lblStart.Caption()).hasMatch());
    QVERIFY(f.w.txtLog().contains(QStringLiteral("Retrieve:") + target + QStringLiteral("\r\n")));
    QVERIFY(f.w.txtLog().contains(QStringLiteral("\r\n226 ")));
    QVERIFY(!f.w.xferTimer(0).Enabled());  // the completed command stopped both
    QVERIFY(!f.w.xferTimer(1).Enabled());

    // A file of no bytes: 226 at once, result 0, an empty local file.
    server.writeFile(QStringLiteral("empty.txt"), QByteArray());
    // Reset because the first call left the downloaded size in the variable, and the next call
    // reads it as its resume basis.
    size = 0;
    QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("empty.txt"), local(QStringLiteral("empty.txt")),
                          size, timeout),
             qint16(0));
    QCOMPARE(size, 0);
    // Even with no data the local file is created.
    QVERIFY(QFileInfo::exists(local(QStringLiteral("empty.txt"))));
}

void TstFtpTransfer::retrieveResumeTranscript()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.retrContent = patternBytes(5000, 2);
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, QStringLiteral("u"), QStringLiteral("p")), qint16(0));
    const QString target = local(QStringLiteral("resume.bin"));
    // Right bytes up to 800, wrong ones after: the download starts at 0.8 x 1000.
    writeFile(target, server.retrContent.left(800) + QByteArray(1500, 'x'));
    // The incoming size 1000 sets the resume point at 800, and the local bytes past it are thrown
    // away.
    qint32 size = 1000, timeout = 0;
    QCOMPARE(RetrieveFile(f.w, kHost, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("Dir/F.bin"), target,
                          size, timeout),
             qint16(0));
    // The resume offset is 800, which is 0.8 of 1000, and it matches the REST in the transcript.
    QCOMPARE(f.w.lngResCount, 800);
    QCOMPARE(size, 5000);
    // The 1500 wrong bytes after offset 800 are gone, so the file equals the server's content.
    QVERIFY(readFile(target) == server.retrContent);
    QCOMPARE(f.w.lblCount.Caption(), QStringLiteral("5000"));
    // mid(2) skips the USER and PASS of the login, leaving only the transfer's own commands in
    // order.
    QCOMPARE(server.commands.mid(2),
             (QStringList{"TYPE I", "SIZE Dir/F.bin", "EPSV", "REST 800", "RETR Dir/F.bin"}));
}

void TstFtpTransfer::retrieveFailures_data()
{
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<QString>("remote");
    // Some rows allow more than one code; a dropped control may show as either -11105 or -11107.
    QTest::addColumn<QList<int>>("results");  // accepted results
    QTest::addRow("missing") << QStringList{} << "missing.bin" << QList<int>{-550};
    // The refusal is injected only for RETR, and the 450 code reaches the caller negated.
    QTest::addRow("refused-4xx") << QStringList{"--reply", "RETR=450 Busy, try later."} << "f.bin" << QList<int>{-450};
    QTest::addRow("control-dropped") << QStringList{"--drop-after", "20000"} << "f.bin" << QList<int>{-11105, -11107};
    QTest::addRow("data-refused") << QStringList{"--closed-data-port"} << "f.bin" << QList<int>{-11107};
}

void TstFtpTransfer::retrieveFailures()
{
    QFETCH(QStringList, serverArgs);
    QFETCH(QString, remote);
    QFETCH(QList<int>, results);
    PyFtpServer server(serverArgs);
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("f.bin"), patternBytes(200000));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    qint32 size = 0, timeout = 0;
    // The target name is the same for every row, so a later row may find an earlier row's file.
    const qint16 r = RetrieveFile(f.w, kHost, kUser, kPass, remote, local(QStringLiteral("fail.bin")), size, timeout);
    QVERIFY2(results.contains(r), qPrintable(QString::number(r)));
    QCOMPARE(size, 0);  // sizes are read for results 0 and -1 only
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));  // a failure aborts the control
}

void TstFtpTransfer::retrieveIgnoresEarlierError()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("f.txt"), "hello");
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    // A stale error flag and reply are set first; RetrieveFile must clear them, or this good
    // transfer would be reported as failed.
    f.w.intFtpError = -1;
    f.w.strReply = QStringLiteral("550 from before");
    qint32 size = 0, timeout = 0;
    QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("f.txt"), local(QStringLiteral("f.txt")), size,
                          timeout),
             qint16(0));
    QCOMPARE(size, 5);
}

void TstFtpTransfer::retrieveCancel()
{
    // The throttled server sends slowly enough that the cancel lands partway through the 400000
    // bytes.
    PyFtpServer server({QStringLiteral("--throttle"), QStringLiteral("40000")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("slow.bin"), patternBytes(400000));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    // The user presses cancel once bytes have arrived.
    QObject::connect(&f.w.lblCount, &UiLabel::changed, [&] {
        if (f.w.lblCount.Caption() != u"0")
            f.w.cmdCancel_Click();
    });
    const QString target = local(QStringLiteral("cancelled.bin"));
    qint32 size = 0, timeout = 0;
    // Cancel gives -1, and the size reports what arrived, which the next checks compare with the
    // partial file.
    QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("slow.bin"), target, size, timeout), qint16(-1));
    QVERIFY(size > 0);
    QVERIFY(size < 400000);
    QCOMPARE(qint64(size), QFileInfo(target).size());
    // The partial file is an exact prefix of the source.
    QVERIFY(readFile(target) == patternBytes(400000).left(size));
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));
}

void TstFtpTransfer::retrieveBusyTwentyTimes()
{
    D000F w;
    auto *busy = new BusyFtp;
    w.setFtp(busy);
    qint32 size = 0, timeout = 0;
    QCOMPARE(RetrieveFile(w, kHost, kUser, kPass, QStringLiteral("a"), local(QStringLiteral("a")), size, timeout),
             qint16(FtpErr::Busy));
    // There are 20 Retrieve attempts, each refusal but the last followed by AbortCommand (19),
    // then one Abort of the control.
    QCOMPARE(busy->retrieves, 20);
    QCOMPARE(busy->abortCommands, 19);
    QCOMPARE(busy->aborts, 1);
    // A failed transfer leaves the size at 0.
    QCOMPARE(size, 0);
}

// A transfer that stalls after 10000 bytes, with the line-speed check's 5-second
// limit: aborted after a little over 5 seconds, the abort's error swallowed, result 0,
// and the size tells how much arrived.
void TstFtpTransfer::retrieveOwnTimeout()
{
    PyFtpServer server({QStringLiteral("--stall-after"), QStringLiteral("10000")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("stall.bin"), patternBytes(100000));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    QElapsedTimer t;
    t.start();
    // A limit of 5 seconds for the transfer's own time-out.
    qint32 size = 0, timeout = 5;
    QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("stall.bin"), local(QStringLiteral("stall.bin")),
                          size, timeout),
             qint16(0));
    QVERIFY2(t.elapsed() >= 4000,  // the start is taken in whole seconds
             qPrintable(QString::number(t.elapsed())));
    // The upper bound allows for a loaded machine while still proving the limit ended the wait.
    QVERIFY2(t.elapsed() < 17000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(f.w.intFtpError, qint16(0));
    // Exactly the 10000 bytes sent before the stall.
    QCOMPARE(size, 10000);
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));
}

// A stalled download without a time-out of its own is ended by the window's activity
// timer (result 0, the short size tells the caller), and the connection timer then
// drops the connection. Short intervals, set once the transfer is under way, stand in
// for the 30 and 60 seconds.
void TstFtpTransfer::retrieveStallEndedByTimers()
{
    PyFtpServer server({QStringLiteral("--stall-after"), QStringLiteral("10000")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("stall.bin"), patternBytes(100000));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    // The idle interval is 60000 ms; a transfer under way sets it to 30000, which the polling
    // timer below uses as its signal to shorten both timers.
    QCOMPARE(f.w.xferTimer(0).Interval(), 60000);
    QTimer shorten;
    QObject::connect(&shorten, &QTimer::timeout, [&] {
        if (f.w.xferTimer(0).Interval() == 30000) {
            f.w.xferTimer(0).setInterval(200);
            f.w.xferTimer(1).setInterval(400);
        }
    });
    shorten.start(5);
    QElapsedTimer t;
    t.start();
    qint32 size = 0, timeout = 0;
    QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("stall.bin"), local(QStringLiteral("stall2.bin")),
                          size, timeout),
             qint16(0));
    // With the shortened timers the stall ends within seconds rather than the usual half minute.
    QVERIFY(t.elapsed() < 10000);
    QCOMPARE(size, 10000);
    // The first log line is written when the activity timer ends the download, and the second once
    // the connection timer closes the control.
    QVERIFY(f.w.txtLog().contains(QStringLiteral("ﾀｲﾑｱｳﾄ: ﾀﾞｳﾝﾛｰﾄﾞ中ﾌﾗｸﾞを解除しました.\r\n")));
    QVERIFY(waitUntil([&] { return f.ftp->State() == FtpState::Closed; }, 5000));
    QVERIFY(f.w.txtLog().contains(QStringLiteral("ﾀｲﾑｱｳﾄ: 接続を閉じました.\r\n")));
}

void TstFtpTransfer::storeLowerCaseAndSize()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("up/keep.txt"), "x");  // the folder exists
    const QString source = local(QStringLiteral("Mixed.BIN"));
    writeFile(source, patternBytes(1234));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    qint32 size = 0;
    // The remote name is lower-cased, so the file is stored as up/mixed.bin under the existing
    // folder.
    QCOMPARE(StoreFile(f.w, kHost, kUser, kPass, source, QStringLiteral("Up/MixED.Bin"), size), qint16(0));
    QCOMPARE(size, 1234);
    QVERIFY(server.readFile(QStringLiteral("up/mixed.bin")) == patternBytes(1234));
    QCOMPARE(f.w.lngSize, -1);
    // The count label shows every byte sent.
    QCOMPARE(f.w.lblCount.Caption(), QStringLiteral("1234"));
    // A successful store leaves the session open, unlike the failed retrievals.
    QCOMPARE(f.ftp->State(), int(FtpState::Connected));
}

void TstFtpTransfer::storeTranscript()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    const QString source = local(QStringLiteral("t.bin"));
    writeFile(source, "twelve bytes");
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, QStringLiteral("u"), QStringLiteral("p")), qint16(0));
    server.onCommand = [&](const QByteArray &verb, const QByteArray &) {
        if (verb != "SIZE")
            return false;
        // The SIZE answer reports what the server actually received, so StoreFile reads back 12.
        server.reply("213 " + QByteArray::number(server.stored.size()) + "\r\n");
        return true;
    };
    // An incoming size of 1000 gives lngResCount 800, which is 0.8 of it, though a store sends no
    // REST.
    qint32 size = 1000;
    QCOMPARE(StoreFile(f.w, kHost, QStringLiteral("u"), QStringLiteral("p"), source, QStringLiteral("A/B.TXT"), size),
             qint16(0));
    QCOMPARE(size, 12);
    QCOMPARE(f.w.lngResCount, 800);
    QCOMPARE(server.stored, QByteArray("twelve bytes"));
    QCOMPARE(server.commands.mid(2),
             (QStringList{"TYPE I", "TYPE I", "EPSV", "STOR a/b.txt", "SIZE a/b.txt"}));
}

void TstFtpTransfer::storeFailures_data()
{
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<bool>("cancelFirst");
    QTest::addColumn<bool>("sourceExists");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("errorFlag");
    // A 553 refusal gives -553 and sets the error flag to -1.
    QTest::addRow("refused-553") << QStringList{"--reply", "STOR=553 Could not create file."} << false << true << -553 << 0 << -1;
    // The upload worked; the size query failing shows as size 0, not as an error.
    QTest::addRow("size-refused") << QStringList{"--reply", "SIZE=502 Not implemented."} << false << true << 0 << 0 << 0;
    // A SIZE that is never answered is waited for only up to a limit and still gives result 0.
    QTest::addRow("size-unanswered") << QStringList{"--silent", "SIZE"} << false << true << 0 << 0 << 0;
    // A cancel pressed before the store gives -1 and a size of 0.
    QTest::addRow("cancelled") << QStringList{} << true << true << -1 << 0 << 0;
    // A missing source gives the local-file error and a size of 0.
    QTest::addRow("no-source") << QStringList{} << false << false << int(FtpErr::LocalFileError) << 0 << 0;
}

void TstFtpTransfer::storeFailures()
{
    QFETCH(QStringList, serverArgs);
    QFETCH(bool, cancelFirst);
    QFETCH(bool, sourceExists);
    PyFtpServer server(serverArgs);
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString source = local(QStringLiteral("s.bin"));
    // Removed first because the folder is shared, and a row without a source must not find one
    // left by an earlier row.
    QFile::remove(source);
    if (sourceExists)
        writeFile(source, patternBytes(4321));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    if (cancelFirst)
        f.w.cmdCancel_Click();
    QElapsedTimer t;
    t.start();
    qint32 size = 0;
    QTEST(int(StoreFile(f.w, kHost, kUser, kPass, source, QStringLiteral("s.bin"), size)), "result");
    QTEST(int(size), "size");
    QTEST(int(f.w.intFtpError), "errorFlag");
    QVERIFY(t.elapsed() < 20000);  // the size query has a bound
}

QTEST_GUILESS_MAIN(TstFtpTransfer)
#include "tst_ftptransfer.moc"
