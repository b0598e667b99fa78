// The FTP control against pyftpdlib (real protocol, fault options) and against the
// scripted server (faults no real server shows).
#include "platform/crypto/sha256.h"
#include "platform/net/ftpclient.h"
#include "platform/os/yield.h"
#include "support/files.h"
#include "support/ftpeventlog.h"
#include "support/pyftpserver.h"
#include "support/scriptedftpserver.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");

bool loggedIn(FtpClient &c, FtpEventLog &log)
{
    return waitIdle(c) && c.State() == FtpState::Connected && !log.progress.isEmpty()
           && log.progress.last().command == FtpCmd::Pass && log.progress.last().status == FtpStatus::Ok;
}

bool login(FtpClient &c, FtpEventLog &log, quint16 port)
{
    c.Port = port;
    if (c.Login(kHost, QString::fromLatin1(PyFtpServer::kUser), QString::fromLatin1(PyFtpServer::kPassword), QString()) != 0)
        return false;
    return loggedIn(c, log);
}

}  // namespace

class TstFtpClient : public QObject
{
    Q_OBJECT
    QTemporaryDir local;
    QString localPath(const QString &name) const { return local.filePath(name); }

private slots:
    void loginLogoutEvents();
    void loginFailures_data();
    void loginFailures();
    void retrieveResume_data();
    void retrieveResume();
    void retrieveProgressIsBounded();
    void dataBefore150ResumedDigest();
    void retrieveRefusedKeepsLocalFile();
    void storeAndSize();
    void storeResetByServer();
    void nameListAndMkd();
    void blockingModeAndTimeout();
    void callsRefusedAtOnce();
    void forbiddenCharactersSendNothing();
    void busyThenAbortCommand();
    void abortDropsConnection();
    void dataConnectionRefused();
    void controlDroppedMidTransfer();
    void foreignPasvAddressIgnored();
    void earlyFinalReplyDoesNotTruncate();
    void hostileReplies_data();
    void hostileReplies();
    void badPassivePortKeepsSession();
    void ipv6Loopback();
    void refusedAtEachStep_data();
    void refusedAtEachStep();
};

void TstFtpClient::loginLogoutEvents()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    QCOMPARE(log.all, (QStringList{"S 1", "S 2", "P 1 0 220", "P 1 0 331", "P 2 0 230"}));
    QVERIFY(log.progress.first().reply.endsWith(QStringLiteral("\r\n")));  // the server's own line ends

    log.clear();
    QCOMPARE(c.Logout(), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.all, (QStringList{"S 3", "P 7 0 221", "S 0"}));
    QCOMPARE(c.State(), int(FtpState::Closed));
}

void TstFtpClient::loginFailures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addRow("wrong-password") << "nope" << false << (QStringList{"1:0:220", "1:0:331", "2:2:530"});
    QTest::addRow("nobody-listens") << PyFtpServer::kPassword << true << QStringList{"E:11104"};
}

void TstFtpClient::loginFailures()
{
    QFETCH(QString, password);
    QFETCH(bool, closedPort);
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    quint16 port = server.port();
    if (closedPort) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }  // probe closed: nothing listens on that port now
    FtpClient c;
    FtpEventLog log(c);
    c.Port = port;
    QCOMPARE(c.Login(kHost, QString::fromLatin1(PyFtpServer::kUser), password, QString()), 0);
    QVERIFY(waitIdle(c));
    QTEST(log.outcomes(), "outcomes");
}

void TstFtpClient::retrieveResume_data()
{
    QTest::addColumn<int>("localBytes");  // what the local file holds before
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("usedOffset");
    QTest::addRow("whole") << -1 << qint64(0) << qint64(0);
    QTest::addRow("resume") << 40000 << qint64(40000) << qint64(40000);
    QTest::addRow("resume-below-local-size") << 90000 << qint64(40000) << qint64(40000);
    QTest::addRow("offset-beyond-local") << 1000 << qint64(40000) << qint64(1000);
    QTest::addRow("offset-without-local") << -1 << qint64(40000) << qint64(0);
    QTest::addRow("overwrite-longer") << 150000 << qint64(0) << qint64(0);
}

void TstFtpClient::retrieveResume()
{
    QFETCH(int, localBytes);
    QFETCH(qint64, offset);
    QFETCH(qint64, usedOffset);
    const QByteArray remote = patternBytes(100000);
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("dir/file.bin"), remote);
    const QString target = localPath(QStringLiteral("resume.bin"));
    QFile::remove(target);
    if (localBytes >= 0) {
        // Good bytes up to the offset, wrong bytes after it: only the offset counts.
        QByteArray old = remote.left(qMin(localBytes, 100000));
        old += QByteArray(localBytes - old.size(), 'x');
        if (localBytes > 40000)
            old.replace(40000, localBytes - 40000, QByteArray(localBytes - 40000, 'x'));
        writeFile(target, old);
    }
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    log.clear();
    // The digest covers the whole file, the part kept before the offset included, whether
    // the first bytes come before the server's 150 or after it.
    Sha256 digest;
    c.RetrieveDigest = &digest;
    qint64 off = offset;
    QCOMPARE(c.Retrieve(QStringLiteral("dir/file.bin"), target, off), 0);
    QCOMPARE(off, usedOffset);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"14:0:226"});
    const auto &last = log.progress.last();
    QCOMPARE(last.count, qint32(100000 - usedOffset));
    QCOMPARE(last.size, qint32(100000));
    // The size the control reports for the file is the file's: the caller does not look again.
    QCOMPARE(c.RetrievedSize(), qint64(remote.size()));
    const QByteArray got = readFile(target);
    QCOMPARE(got.size(), remote.size());
    QVERIFY(got == remote);
    QCOMPARE(digest.count(), qint64(remote.size()));
    QCOMPARE(digest.result(), QCryptographicHash::hash(remote, QCryptographicHash::Sha256));
}

// Data progress comes at a bounded rate, however fast the data arrives, and its
// counts only grow.
void TstFtpClient::retrieveProgressIsBounded()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const qsizetype size = 24 << 20;
    server.writeFile(QStringLiteral("big.bin"), patternBytes(size, 3));
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    log.clear();
    Sha256 digest;  // large enough for the digest's own thread
    c.RetrieveDigest = &digest;
    QElapsedTimer t;
    t.start();
    qint64 off = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("big.bin"), localPath(QStringLiteral("big.bin")), off), 0);
    QVERIFY(waitIdle(c, 60000));
    const qint64 elapsed = t.elapsed();
    int dataEvents = 0;
    qint32 previous = -1;
    for (const auto &p : log.progress) {
        if (p.status == FtpStatus::Working && p.reply.isEmpty()) {
            ++dataEvents;
            QVERIFY(p.count > previous);
            previous = p.count;
        }
    }
    QVERIFY(dataEvents >= 1);
    QVERIFY2(dataEvents <= elapsed / FtpClient::kProgressIntervalMs + 2,
             qPrintable(QStringLiteral("%1 events in %2 ms").arg(dataEvents).arg(elapsed)));
    QCOMPARE(previous, qint32(size));
    QCOMPARE(QFileInfo(localPath(QStringLiteral("big.bin"))).size(), qint64(size));
    QCOMPARE(digest.result(), QCryptographicHash::hash(patternBytes(size, 3), QCryptographicHash::Sha256));
}

// Data that comes before the server's 150 opens the file (a resume adds the kept part to
// the digest first) and still counts in full: file and digest are the whole file's.
void TstFtpClient::dataBefore150ResumedDigest()
{
    const QByteArray remote = patternBytes(100000, 5);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.retrContent = remote;
    server.dataBefore150Ms = 300;
    const QString target = localPath(QStringLiteral("early-data.bin"));
    writeFile(target, remote.left(40000));
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    Sha256 digest;
    c.RetrieveDigest = &digest;
    qint64 off = 40000;
    QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), target, off), 0);
    QVERIFY(waitIdle(c));
    QVERIFY(server.commands.contains(QStringLiteral("REST 40000")));
    QVERIFY(readFile(target) == remote);
    QCOMPARE(digest.count(), qint64(remote.size()));
    QCOMPARE(digest.result(), QCryptographicHash::hash(remote, QCryptographicHash::Sha256));
}

void TstFtpClient::retrieveRefusedKeepsLocalFile()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString target = localPath(QStringLiteral("keep.bin"));
    writeFile(target, "precious");
    server.writeFile(QStringLiteral("other.bin"), "12345");
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    qint64 off = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("other.bin"), localPath(QStringLiteral("other.bin")), off), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(c.RetrievedSize(), qint64(5));
    log.clear();
    QCOMPARE(c.Retrieve(QStringLiteral("missing.bin"), target, off), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"14:2:550"});
    QCOMPARE(readFile(target), QByteArray("precious"));
    // A refused retrieve reports no size, not the one before it: the caller looks at the file.
    QCOMPARE(c.RetrievedSize(), qint64(-1));
    QCOMPARE(c.State(), int(FtpState::Connected));
}

void TstFtpClient::storeAndSize()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QByteArray content = patternBytes(300000, 7);
    const QString source = localPath(QStringLiteral("up.bin"));
    writeFile(source, content);
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    log.clear();
    QCOMPARE(c.Store(QStringLiteral("up.bin"), source), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"15:0:226"});
    QCOMPARE(log.progress.last().count, qint32(content.size()));
    QCOMPARE(log.progress.last().size, qint32(content.size()));
    QVERIFY(server.readFile(QStringLiteral("up.bin")) == content);

    // An empty file is a valid upload too.
    writeFile(source, QByteArray());
    log.clear();
    QCOMPARE(c.Store(QStringLiteral("empty.bin"), source), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"15:0:226"});
    QVERIFY(QFileInfo::exists(server.path(QStringLiteral("empty.bin"))));

    QString reply;
    log.clear();
    QCOMPARE(c.Command(QStringLiteral("SIZE up.bin"), reply), 0);
    QCOMPARE(reply, QStringLiteral("213 300000\r\n"));
    QCOMPARE(c.Command(QStringLiteral("SIZE none.bin"), reply), 0);
    QVERIFY(reply.startsWith(QStringLiteral("550 ")));
    QCOMPARE(log.outcomes(), (QStringList{"0:0:213", "0:2:550"}));
}

void TstFtpClient::storeResetByServer()
{
    // The server resets the data connection part way through a large upload: the store
    // fails (never a 226 outcome), the process is not ended by the broken pipe, and the
    // session goes on.
    PyFtpServer server({QStringLiteral("--drop-store-after"), QStringLiteral("1000000")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QByteArray content = patternBytes(24 << 20, 5);
    const QString source = localPath(QStringLiteral("big-up.bin"));
    writeFile(source, content);
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    log.clear();
    QCOMPARE(c.Store(QStringLiteral("big-up.bin"), source), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes().size(), 1);
    QVERIFY2(log.outcomes().first() != QStringLiteral("15:0:226"), qPrintable(log.outcomes().join(u' ')));
    QVERIFY(QFileInfo(server.path(QStringLiteral("big-up.bin"))).size() < content.size());
    QCOMPARE(c.State(), int(FtpState::Connected));
    QString reply;
    QCOMPARE(c.Command(QStringLiteral("NOOP"), reply), 0);
    QVERIFY2(reply.startsWith(QStringLiteral("200")), qPrintable(reply));
}

void TstFtpClient::nameListAndMkd()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("data/a.txt"), "a");
    server.writeFile(QStringLiteral("data/c.txt"), "c");
    server.writeFile(QStringLiteral("data/b.mdb"), "b");
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    log.clear();
    QCOMPARE(c.NameList(QStringLiteral("data/*.txt")), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"28:0:226"});
    QCOMPARE(c.Listing.entries, (QStringList{"data/a.txt", "data/c.txt"}));
    QCOMPARE(c.Listing.Text, QStringLiteral("data/a.txt\r\ndata/c.txt\r\n"));
    QCOMPARE(c.Listing.Item(1), QStringLiteral("data/a.txt"));
    QCOMPARE(c.Listing.Item(3), QString());

    log.clear();
    QCOMPARE(c.MakeDirectory(QStringLiteral("apps")), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(c.MakeDirectory(QStringLiteral("apps")), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), (QStringList{"25:0:257", "25:2:550"}));
    QVERIFY(QFileInfo(server.path(QStringLiteral("apps"))).isDir());
}

void TstFtpClient::blockingModeAndTimeout()
{
    PyFtpServer server({QStringLiteral("--silent"), QStringLiteral("MKD")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("x/one.txt"), "1");
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));

    // Blocking: the listing is there when the call returns.
    c.Timeout = 10000;
    QCOMPARE(c.NameList(QStringLiteral("x/*.txt")), 0);
    QVERIFY(!c.isBusy());
    QCOMPARE(c.Listing.entries, QStringList{"x/one.txt"});
    QCOMPARE(c.NameList(QStringLiteral("nothere/*.txt")), int(FtpErr::CommandFailed));

    // A command the server never answers ends after Timeout, and the session goes on:
    // the reply still owed is skipped before the next command.
    c.Timeout = 300;
    QCOMPARE(c.MakeDirectory(QStringLiteral("never")), int(FtpErr::TimedOut));
    QVERIFY(!c.isBusy());
    c.Timeout = 10000;
    QString reply;
    QCOMPARE(c.Command(QStringLiteral("TYPE I"), reply), 0);
    QCOMPARE(reply, QStringLiteral("200 Type set to: Binary.\r\n"));
    QCOMPARE(c.Command(QStringLiteral("SIZE x/one.txt"), reply), 0);
    QCOMPARE(reply, QStringLiteral("213 1\r\n"));
    QCOMPARE(c.NameList(QStringLiteral("x/*.txt")), 0);
    QCOMPARE(c.Listing.entries, QStringList{"x/one.txt"});
}

void TstFtpClient::callsRefusedAtOnce()
{
    FtpClient c;
    FtpEventLog log(c);
    qint64 off = 0;
    QString reply;
    QCOMPARE(c.Retrieve(QStringLiteral("a"), localPath(QStringLiteral("a")), off), int(FtpErr::NotConnected));
    QCOMPARE(c.Store(QStringLiteral("a"), localPath(QStringLiteral("a"))), int(FtpErr::NotConnected));
    QCOMPARE(c.NameList(QStringLiteral("*.txt")), int(FtpErr::NotConnected));
    QCOMPARE(c.MakeDirectory(QStringLiteral("a")), int(FtpErr::NotConnected));
    QCOMPARE(c.Command(QStringLiteral("NOOP"), reply), int(FtpErr::NotConnected));
    QCOMPARE(c.Logout(), int(FtpErr::NotConnected));
    c.Abort();  // nothing to drop: no event
    QTest::qWait(20);
    QVERIFY(log.all.isEmpty());

    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(login(c, log, server.port()));
    QCOMPARE(c.Store(QStringLiteral("a"), localPath(QStringLiteral("no-such-file"))), int(FtpErr::LocalFileError));
    QCOMPARE(c.Retrieve(QStringLiteral("a"), localPath(QStringLiteral("no/such/folder/a")), off), int(FtpErr::LocalFileError));
    QCOMPARE(c.Retrieve(QStringLiteral("a"), local.path(), off), int(FtpErr::LocalFileError));
    QVERIFY(!c.isBusy());
}

void TstFtpClient::forbiddenCharactersSendNothing()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(kHost, QStringLiteral("u\r\nDELE x"), QStringLiteral("p"), QString()), int(FtpErr::InvalidArgument));
    QCOMPARE(c.State(), int(FtpState::Closed));
    QCOMPARE(c.Login(kHost, QStringLiteral("u"), QStringLiteral("p"), QString()), 0);
    QVERIFY(loggedIn(c, log));
    const QStringList evil{QStringLiteral("a\r\nDELE x"), QStringLiteral("a\nDELE x"),
                           QStringLiteral("a") + QChar(0) + QStringLiteral("DELE x")};
    for (const QString &name : evil) {
        qint64 off = 0;
        QString reply;
        QCOMPARE(c.Retrieve(name, localPath(QStringLiteral("evil")), off), int(FtpErr::InvalidArgument));
        QCOMPARE(c.Store(name, localPath(QStringLiteral("evil"))), int(FtpErr::InvalidArgument));
        QCOMPARE(c.NameList(name), int(FtpErr::InvalidArgument));
        QCOMPARE(c.MakeDirectory(name), int(FtpErr::InvalidArgument));
        QCOMPARE(c.Command(name, reply), int(FtpErr::InvalidArgument));
    }
    QString reply;
    QCOMPARE(c.Command(QStringLiteral("NOOP"), reply), 0);  // the session is still in step
    QCOMPARE(reply, QStringLiteral("200 NOOP ok.\r\n"));
    QCOMPARE(server.commands, (QStringList{"USER u", "PASS p", "NOOP"}));
}

void TstFtpClient::busyThenAbortCommand()
{
    // A transfer that never ends (one byte every quarter of a second) is surely still
    // running when the next calls come; a throttled file can be sent in one burst.
    PyFtpServer server({QStringLiteral("--trickle"), QStringLiteral("trickle.bin")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QByteArray remote = patternBytes(30000, 5);
    server.writeFile(QStringLiteral("slow.bin"), remote);
    server.writeFile(QStringLiteral("trickle.bin"), remote.left(10));
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    const QString target = localPath(QStringLiteral("slow.bin"));
    qint64 off = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("trickle.bin"), target, off), 0);
    QVERIFY(waitUntil([&] { return QFileInfo(target).size() > 0; }));
    QCOMPARE(c.Retrieve(QStringLiteral("slow.bin"), target, off), int(FtpErr::Busy));
    QString reply;
    QCOMPARE(c.Command(QStringLiteral("NOOP"), reply), int(FtpErr::Busy));

    // Dropping the running command keeps the session; the next transfer is complete.
    log.clear();
    QCOMPARE(c.AbortCommand(), 0);
    QCOMPARE(c.Retrieve(QStringLiteral("slow.bin"), target, off), 0);
    QVERIFY(waitIdle(c, 30000));
    QCOMPARE(log.outcomes(), QStringList{"14:0:226"});
    QVERIFY(readFile(target) == remote);
    QCOMPARE(c.Command(QStringLiteral("NOOP"), reply), 0);
    QVERIFY(reply.startsWith(QStringLiteral("200")));
}

void TstFtpClient::abortDropsConnection()
{
    PyFtpServer server({QStringLiteral("--throttle"), QStringLiteral("20000")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("slow.bin"), patternBytes(200000));
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    const QString target = localPath(QStringLiteral("aborted.bin"));
    qint64 off = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("slow.bin"), target, off), 0);
    QVERIFY(waitUntil([&] { return QFileInfo(target).size() > 0; }));
    log.clear();
    c.Abort();
    QCOMPARE(c.State(), int(FtpState::Closed));
    QCOMPARE(log.all, QStringList{"S 0"});  // at once; the error event comes later
    QVERIFY(waitUntil([&] { return !log.errors.isEmpty(); }, 5000));
    QCOMPARE(log.outcomes(), QStringList{"E:11111"});
    const qint64 partial = QFileInfo(target).size();
    QVERIFY(partial > 0 && partial < 200000);
    QTest::qWait(100);
    QCOMPARE(QFileInfo(target).size(), partial);  // nothing more is written
}

void TstFtpClient::dataConnectionRefused()
{
    PyFtpServer server({QStringLiteral("--closed-data-port")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("f.bin"), "12345");
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    log.clear();
    qint64 off = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), localPath(QStringLiteral("f.bin")), off), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"E:11107"});
    QCOMPARE(c.State(), int(FtpState::Connected));
    QString reply;
    QCOMPARE(c.Command(QStringLiteral("SIZE f.bin"), reply), 0);
    QCOMPARE(reply, QStringLiteral("213 5\r\n"));
}

void TstFtpClient::controlDroppedMidTransfer()
{
    PyFtpServer server({QStringLiteral("--drop-after"), QStringLiteral("50000")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.writeFile(QStringLiteral("f.bin"), patternBytes(300000));
    FtpClient c;
    FtpEventLog log(c);
    QVERIFY(login(c, log, server.port()));
    log.clear();
    const QString target = localPath(QStringLiteral("dropped.bin"));
    qint64 off = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), target, off), 0);
    QVERIFY(waitIdle(c));
    QVERIFY(log.outcomes() == QStringList{"E:11105"} || log.outcomes() == QStringList{"E:11107"});
    QCOMPARE(c.State(), int(FtpState::Closed));
    // The partial file holds exactly the bytes that came, all of them right.
    const QByteArray got = readFile(target);
    QVERIFY(got.size() <= 50000);
    QVERIFY(got == patternBytes(300000).left(got.size()));
}

void TstFtpClient::foreignPasvAddressIgnored()
{
    // A 227 naming another host: a hostile server could point the client anywhere.
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.epsv = false;
    server.retrContent = patternBytes(5000);
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(kHost, QStringLiteral("u"), QStringLiteral("p"), QString()), 0);
    QVERIFY(loggedIn(c, log));
    for (int round = 0; round < 2; ++round) {
        log.clear();
        qint64 off = 0;
        QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), localPath(QStringLiteral("pasv.bin")), off), 0);
        QVERIFY(waitIdle(c));
        QCOMPARE(log.outcomes(), QStringList{"14:0:226"});
        QVERIFY(readFile(localPath(QStringLiteral("pasv.bin"))) == server.retrContent);
    }
    // EPSV is asked once; after its refusal the session goes straight to PASV.
    QCOMPARE(server.commands.filter(QStringLiteral("EPSV")).size(), 1);
    QCOMPARE(server.commands.filter(QStringLiteral("PASV")).size(), 2);
}

void TstFtpClient::earlyFinalReplyDoesNotTruncate()
{
    // The 226 arrives before the data; a client that stopped there would cut the file.
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.early226 = true;
    server.retrContent = patternBytes(200000, 9);
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(kHost, QStringLiteral("u"), QStringLiteral("p"), QString()), 0);
    QVERIFY(loggedIn(c, log));
    log.clear();
    qint64 off = 0;
    const QString target = localPath(QStringLiteral("early.bin"));
    QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), target, off), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"14:0:226"});
    QCOMPARE(log.progress.last().count, qint32(200000));
    QVERIFY(readFile(target) == server.retrContent);
}

void TstFtpClient::hostileReplies_data()
{
    QTest::addColumn<QByteArray>("greeting");
    // A reply line of megabytes without an end: refused at the line bound.
    QTest::addRow("giant-line") << "220 " + QByteArray(3 << 20, 'A');
    QTest::addRow("giant-multi-line") << "220-x\r\n" + QByteArray(2 << 20, '\n').replace("\n", "220-more\r\n");
    QTest::addRow("garbage-code") << QByteArray("HTTP/1.1 400 Bad Request\r\n");
    QTest::addRow("code-out-of-range") << QByteArray("999 hello\r\n");
    QTest::addRow("binary") << QByteArray("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\n", 13);
}

void TstFtpClient::hostileReplies()
{
    QFETCH(QByteArray, greeting);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.greeting = greeting;
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(kHost, QStringLiteral("u"), QStringLiteral("p"), QString()), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"E:11106"});
    QCOMPARE(c.State(), int(FtpState::Closed));
    QVERIFY(server.commands.isEmpty());
}

void TstFtpClient::badPassivePortKeepsSession()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.retrContent = "abc";
    server.onCommand = [&](const QByteArray &verb, const QByteArray &) {
        if (verb == "EPSV") {
            server.reply("229 Entering Extended Passive Mode (|||0|)\r\n");
            return true;
        }
        return false;
    };
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(kHost, QStringLiteral("u"), QStringLiteral("p"), QString()), 0);
    QVERIFY(loggedIn(c, log));
    log.clear();
    qint64 off = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), localPath(QStringLiteral("p0.bin")), off), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"E:11106"});
    QCOMPARE(c.State(), int(FtpState::Connected));
    QVERIFY(server.commands.filter(QStringLiteral("RETR")).isEmpty());
    QString reply;
    QCOMPARE(c.Command(QStringLiteral("NOOP"), reply), 0);
    QCOMPARE(reply, QStringLiteral("200 NOOP ok.\r\n"));
}

// Over IPv6 only EPSV can name the data port; the data connection goes to ::1.
void TstFtpClient::ipv6Loopback()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback on this machine");
    probe.close();
    PyFtpServer server({QStringLiteral("--host"), QStringLiteral("::1")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QByteArray content = patternBytes(70000, 4);
    server.writeFile(QStringLiteral("v6.bin"), content);
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(QStringLiteral("::1"), QString::fromLatin1(PyFtpServer::kUser),
                     QString::fromLatin1(PyFtpServer::kPassword), QString()),
             0);
    QVERIFY(loggedIn(c, log));
    log.clear();
    qint64 off = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("v6.bin"), localPath(QStringLiteral("v6.bin")), off), 0);
    QVERIFY(waitIdle(c));
    QCOMPARE(log.outcomes(), QStringList{"14:0:226"});
    QVERIFY(readFile(localPath(QStringLiteral("v6.bin"))) == content);
}

void TstFtpClient::refusedAtEachStep_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("outcomes");   // of the login and of a retrieve with offset
    QTest::addColumn<bool>("connected");
    QTest::addRow("greeting-421") << QByteArray("GREETING") << QByteArray("421 Too many users.\r\n")
                                  << QStringList{"1:2:421"} << false;
    QTest::addRow("user-530") << QByteArray("USER") << QByteArray("530 Not here.\r\n")
                              << QStringList{"1:0:220", "1:2:530"} << true;
    QTest::addRow("type-504") << QByteArray("TYPE") << QByteArray("504 No binary.\r\n")
                              << QStringList{"14:2:504"} << true;
    QTest::addRow("pasv-425") << QByteArray("PASV") << QByteArray("425 No passive.\r\n")
                              << QStringList{"14:2:425"} << true;
    QTest::addRow("rest-502") << QByteArray("REST") << QByteArray("502 No restart.\r\n")
                              << QStringList{"14:2:502"} << true;
    QTest::addRow("retr-451") << QByteArray("RETR") << QByteArray("451 Local error.\r\n")
                              << QStringList{"14:2:451"} << true;
    // A SIZE refusal only costs the percentage: the download goes on.
    QTest::addRow("size-550") << QByteArray("SIZE") << QByteArray("550 No size.\r\n")
                              << QStringList{"14:0:226"} << true;
}

void TstFtpClient::refusedAtEachStep()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, outcomes);
    QFETCH(bool, connected);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.epsv = false;
    server.retrContent = "0123456789";
    if (verb == "GREETING")
        server.greeting = reply;
    server.onCommand = [&](const QByteArray &v, const QByteArray &) {
        if (v != verb)
            return false;
        server.reply(reply);
        return true;
    };
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(kHost, QStringLiteral("u"), QStringLiteral("p"), QString()), 0);
    QVERIFY(waitIdle(c));
    if (log.outcomes().last() == u"2:0:230") {
        log.clear();
        const QString target = localPath(QStringLiteral("step.bin"));
        writeFile(target, "01234");
        qint64 off = 4;
        QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), target, off), 0);
        QVERIFY(waitIdle(c));
    }
    QCOMPARE(log.outcomes(), outcomes);
    QCOMPARE(c.State() == FtpState::Connected, connected);
    QVERIFY(!c.isBusy());
}

QTEST_GUILESS_MAIN(TstFtpClient)
#include "tst_ftpclient.moc"
