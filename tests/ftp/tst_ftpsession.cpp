// Login and logout, folder creation and the remote file lookup, against pyftpdlib
// (and the scripted server where the exact commands matter).
#include "ftp/ftpsession.h"
#include "ftp/remotedir.h"
#include "ftp/transfer.h"
#include "platform/os/yield.h"
#include "support/fakeclock.h"
#include "support/ftpeventlog.h"
#include "support/ftpwindow.h"
#include "support/pyftpserver.h"
#include "support/scriptedftpserver.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QString::fromLatin1(PyFtpServer::kUser);
const QString kPass = QString::fromLatin1(PyFtpServer::kPassword);

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
}  // namespace

class TstFtpSession : public QObject
{
    Q_OBJECT
private slots:
    void loginAndLogout();
    void nothingToDo();
    void loginFailures_data();
    void loginFailures();
    void loginIgnoresEarlierFailure();
    void loginLimit_data();
    void loginLimit();
    void loginCancel();
    void logoutEndsOnDrop();
    void logoutUnanswered();
    void makeFolders();
    void makeFoldersExistingThenStore();
    void makeFoldersUnanswered();
    void findRemoteFile_data();
    void findRemoteFile();
    void findRemoteFileMatching();
};

void TstFtpSession::loginAndLogout()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    QCOMPARE(f.w.intLogin, qint16(-1));
    QCOMPARE(f.ftp->State(), int(FtpState::Connected));
    QVERIFY(f.w.txtLog().contains(QStringLiteral("接続中です｡\r\n接続しました.\r\n220 ")));
    QVERIFY(f.w.txtLog().contains(QStringLiteral("\r\n230 ")));
    QCOMPARE(FtpLogout(f.w, kHost, kUser, kPass), qint16(0));
    QVERIFY(waitIdle(*f.ftp));
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));
    QVERIFY(f.w.txtLog().contains(QStringLiteral("切断中です｡\r\n221 ")));
    // Logged out, not connected: returns at once.
    QCOMPARE(FtpLogout(f.w, kHost, kUser, kPass), qint16(0));
}

void TstFtpSession::nothingToDo()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, QString(), QString()), qint16(0));
    QCOMPARE(FtpLogout(f.w, kHost, QString(), QString()), qint16(0));
    QTest::qWait(50);
    QCOMPARE(server.connectionCount(), 0);
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));
}

void TstFtpSession::loginFailures_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("password");
    QTest::addRow("wrong-password") << true << QStringLiteral("wrong");
    QTest::addRow("unreachable") << false << kPass;
}

void TstFtpSession::loginFailures()
{
    QFETCH(bool, reachable);
    QFETCH(QString, password);
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpWindow f(reachable ? server.port() : closedPort());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, password), qint16(1));
    QCOMPARE(f.w.intLogin, qint16(0));
    // A rejected password drops the connection; an unreachable host never had one.
    QVERIFY(waitUntil([&] { return f.ftp->State() == FtpState::Closed; }, 5000));
}

// "Host 1 unreachable, host 2 fine": the error left by the first login must not fail
// the second.
void TstFtpSession::loginIgnoresEarlierFailure()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpWindow f(closedPort());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(1));
    QCOMPARE(f.w.intFtpError, qint16(-1));
    f.ftp->Port = server.port();
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    QCOMPARE(f.ftp->State(), int(FtpState::Connected));

    // The same after a failed transfer on a working session.
    qint32 size = 0, timeout = 0;
    QTemporaryDir dir;
    QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("missing.bin"), dir.filePath(QStringLiteral("m")),
                          size, timeout),
             qint16(-550));
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
}

// The 600-second limit on the seconds-since-midnight clock, driven by a fake clock
// while the server holds back its answer to PASS.
void TstFtpSession::loginLimit_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<int>("jump");       // seconds the clock moves once USER was answered
    QTest::addColumn<int>("result");     // -1: still waiting (ended by a cancel)
    QTest::addRow("601-seconds") << QTime(10, 0, 0) << 601 << 1;
    QTest::addRow("600-seconds") << QTime(10, 0, 0) << 600 << -1;
    // Past midnight the elapsed time is negative: the limit does not fire.
    QTest::addRow("across-midnight") << QTime(23, 59, 0) << 900 << -1;
}

void TstFtpSession::loginLimit()
{
    QFETCH(QTime, start);
    QFETCH(int, jump);
    QFETCH(int, result);
    PyFtpServer server({QStringLiteral("--silent"), QStringLiteral("PASS")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    FakeClock clock(QDateTime(QDate(2026, 12, 12), start));
    FtpWindow f(server.port());
    int stateAtCancel = -1;
    QTimer watch;
    bool jumped = false;
    QElapsedTimer sinceJump;
    connect(&watch, &QTimer::timeout, [&] {
        if (!jumped && f.w.txtLog().contains(QStringLiteral("331 "))) {
            clock.advance(jump);
            jumped = true;
            sinceJump.start();
        } else if (jumped && sinceJump.elapsed() > 300 && !f.w.intCancel) {
            stateAtCancel = f.ftp->State();
            f.w.cmdCancel_Click();
        }
    });
    watch.start(10);
    const qint16 got = FtpLogin(f.w, kHost, kUser, kPass);
    if (result == 1) {
        QCOMPARE(got, qint16(1));
        QCOMPARE(f.w.intCancel, qint16(0));
        QCOMPARE(f.ftp->State(), int(FtpState::Closed));  // aborted
    } else {
        QCOMPARE(got, qint16(0));
        QCOMPARE(stateAtCancel, int(FtpState::Connected));  // still waiting when cancelled
        QCOMPARE(f.ftp->State(), int(FtpState::Closed));
    }
}

void TstFtpSession::loginCancel()
{
    PyFtpServer server({QStringLiteral("--silent"), QStringLiteral("PASS")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpWindow f(server.port());
    f.w.cmdCancel_Click();  // pressed before: every wait of the run ends at once
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));
}

void TstFtpSession::logoutEndsOnDrop()
{
    // A server that closes without answering QUIT: the wait ends with the connection.
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.onCommand = [&](const QByteArray &verb, const QByteArray &) {
        if (verb != "QUIT")
            return false;
        server.closeControl();
        return true;
    };
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, QStringLiteral("u"), QStringLiteral("p")), qint16(0));
    QCOMPARE(FtpLogout(f.w, kHost, QStringLiteral("u"), QStringLiteral("p")), qint16(0));
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));
    QCOMPARE(f.w.intFtpError, qint16(0));
}

void TstFtpSession::makeFolders()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, QStringLiteral("u"), QStringLiteral("p")), qint16(0));
    QCOMPARE(MakeRemoteFolders(f.w, QString()), true);
    QCOMPARE(MakeRemoteFolders(f.w, QStringLiteral("Apps/New/")), true);
    QCOMPARE(MakeRemoteFolders(f.w, QStringLiteral("a/b")), true);  // b is a file name: not made
    QCOMPARE(server.commands.filter(QStringLiteral("MKD")),
             (QStringList{"MKD apps", "MKD apps/new", "MKD a"}));
    QCOMPARE(f.w.intMD, qint16(1));
}

// Publishing into folders that exist: every MKD is refused, and the store that follows
// must still work.
void TstFtpSession::makeFoldersExistingThenStore()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("up.bin"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(patternBytes(1234));
    }
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    QCOMPARE(MakeRemoteFolders(f.w, QStringLiteral("apps/new/")), true);
    QVERIFY(QFileInfo(server.path(QStringLiteral("apps/new"))).isDir());
    QCOMPARE(MakeRemoteFolders(f.w, QStringLiteral("apps/new/")), true);
    QCOMPARE(f.w.intMD, qint16(2));
    QCOMPARE(f.w.intFtpError, qint16(0));
    qint32 size = 0;
    QCOMPARE(StoreFile(f.w, kHost, kUser, kPass, source, QStringLiteral("apps/new/up.bin"), size), qint16(0));
    QCOMPARE(size, 1234);
}

void TstFtpSession::logoutUnanswered()
{
    // A server that takes the QUIT and neither answers nor closes: the wait is bounded
    // (across midnight too), and the connection is dropped.
    PyFtpServer server({QStringLiteral("--silent"), QStringLiteral("QUIT")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    FakeClock clock(QDateTime(QDate(2026, 12, 12), QTime(23, 59, 50)));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    bool jumped = false;
    QTimer::singleShot(300, [&] {
        jumped = true;
        clock.set(QDateTime(QDate(2026, 12, 13), QTime(0, 0, 25)));
    });
    QCOMPARE(FtpLogout(f.w, kHost, kUser, kPass), qint16(0));
    QVERIFY(jumped);  // it waited until the clock had moved past the bound
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));
}

void TstFtpSession::makeFoldersUnanswered()
{
    PyFtpServer server({QStringLiteral("--silent"), QStringLiteral("MKD")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    FakeClock clock(QDateTime(QDate(2026, 12, 12), QTime(23, 59, 50)));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    // The bound holds across midnight too.
    QTimer::singleShot(200, [&] { clock.set(QDateTime(QDate(2026, 12, 13), QTime(0, 0, 25))); });
    QCOMPARE(MakeRemoteFolders(f.w, QStringLiteral("x/")), false);
    // The session is still usable afterwards.
    QTemporaryDir dir;
    server.writeFile(QStringLiteral("f.txt"), "abc");
    qint32 size = 0, timeout = 0;
    QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("f.txt"), dir.filePath(QStringLiteral("f.txt")),
                          size, timeout),
             qint16(0));
    QCOMPARE(size, 3);
}

void TstFtpSession::findRemoteFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("found");
    QTest::addRow("exact") << "data/" << "teishi.txt" << "data/teishi.txt";
    QTest::addRow("case-insensitive") << "data/" << "Other.TXT" << "data/other.TXT";
    QTest::addRow("absent") << "data/" << "none.txt" << "";
    QTest::addRow("folder-missing") << "nothere/" << "teishi.txt" << "";
    // No extension: the last three characters make the pattern (data/*.dme), which
    // a file without a dot never matches.
    QTest::addRow("no-extension") << "data/" << "readme" << "";
}

void TstFtpSession::findRemoteFile()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("data/teishi.txt"), "1");
    server.writeFile(QStringLiteral("data/other.TXT"), "2");
    server.writeFile(QStringLiteral("data/readme"), "3");
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    QTEST(FindRemoteFile(f.w, folder, file), "found");
    QCOMPARE(f.w.intFtpError, qint16(0));
    QCOMPARE(f.ftp->Timeout, 0);
}

// Containment, not equality, and the first matching entry in listing order wins; the
// pattern takes the last three characters of the name.
void TstFtpSession::findRemoteFileMatching()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.nlstContent = "data/x.txt\r\ndata/TEISHI.TXT.bak\r\ndata/teishi.txt\r\n";
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, QStringLiteral("u"), QStringLiteral("p")), qint16(0));
    QCOMPARE(FindRemoteFile(f.w, QStringLiteral("data/"), QStringLiteral("teishi.txt")),
             QStringLiteral("data/TEISHI.TXT.bak"));
    QCOMPARE(FindRemoteFile(f.w, QStringLiteral("data/"), QStringLiteral("teishi")),
             QStringLiteral("data/TEISHI.TXT.bak"));
    QCOMPARE(server.commands.filter(QStringLiteral("NLST")),
             (QStringList{"NLST data/*.txt", "NLST data/*.shi"}));
}

QTEST_GUILESS_MAIN(TstFtpSession)
#include "tst_ftpsession.moc"
