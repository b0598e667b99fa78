// FTP over explicit TLS against real servers started here: pyftpdlib's TLS handler with
// certificates from a test CA (good, expired, wrong name, self-signed), a plain server
// that knows no AUTH TLS, and vsftpd insisting on session resumption on data connections.
#include "platform/net/ftpclient.h"
#include "support/files.h"
#include "support/ftpeventlog.h"
#include "support/pyftpserver.h"
#include "support/scriptedftpserver.h"
#include "support/testca.h"
#include "support/vsftpdserver.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");

// Reply codes of the final progress events, in order ("P 1 0 220" gives 220).
QList<int> replyCodes(const FtpEventLog &log)
{
    QList<int> codes;
    for (const auto &p : log.progress)
        codes << p.reply.left(3).toInt();
    return codes;
}

}  // namespace

class TstFtps : public QObject
{
    Q_OBJECT
    TestCa ca;
    QTemporaryDir local;

private slots:
    void initTestCase() { QVERIFY2(ca.make(), qPrintable(ca.error())); }
    void certificates_data();
    void certificates();
    void serverWithoutAuthTls();
    void handshakeThatNeverComes();
    void plainBytesAfterAuthReply_data();
    void plainBytesAfterAuthReply();
    void shortDownloads_data();
    void shortDownloads();
    void vsftpdSessionReuse_data();
    void vsftpdSessionReuse();
};

void TstFtps::certificates_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<bool>("withCa");   // [security] ca_file names the test CA
    QTest::addColumn<QString>("why");   // empty: the login and transfers work
    QTest::addRow("good") << "good" << true << "";
    QTest::addRow("good, CA not configured") << "good" << false << "証明書を確認できません";
    QTest::addRow("expired") << "expired" << true << "expired";
    QTest::addRow("wrong host name") << "wrong" << true << "host name";
    QTest::addRow("self-signed") << "self" << true << "self-signed";
}

void TstFtps::certificates()
{
    QFETCH(QString, cert);
    QFETCH(bool, withCa);
    QFETCH(QString, why);
    const TestCa::Pair pair = ca.pair(cert);
    PyFtpServer server({QStringLiteral("--tls"), pair.cert + u':' + pair.key});
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QByteArray body = patternBytes(700 * 1024 + 3);
    QVERIFY(server.writeFile(QStringLiteral("d/file.bin"), body));

    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    c.Timeout = 20000;
    c.setTls({true, withCa ? ca.caFile() : QString()});
    const int r = c.Login(kHost, QString::fromLatin1(PyFtpServer::kUser), QString::fromLatin1(PyFtpServer::kPassword),
                          QString());
    if (!why.isEmpty()) {
        QCOMPARE(r, int(FtpErr::TlsFailed));
        QCOMPARE(log.errors.size(), 1);
        QCOMPARE(log.errors[0].first, int(FtpErr::TlsFailed));
        QVERIFY2(log.errors[0].second.startsWith(QStringLiteral("TLS ｴﾗｰ: ")), qPrintable(log.errors[0].second));
        QVERIFY2(log.errors[0].second.contains(why, Qt::CaseInsensitive), qPrintable(log.errors[0].second));
        QCOMPARE(c.State(), int(FtpState::Closed));
        // Nothing went on in clear: the user name was never answered.
        QCOMPARE(replyCodes(log), (QList<int>{220, 234}));
        return;
    }
    QCOMPARE(r, 0);
    QVERIFY2(log.errors.isEmpty(), qPrintable(log.all.join(u',')));
    // Greeting, AUTH TLS, PROT P (PBSZ went with it), USER, PASS.
    QCOMPARE(replyCodes(log), (QList<int>{220, 234, 200, 331, 230}));

    // Download, upload and a listing, each over a protected data connection (the server
    // refuses any other), twice: the second transfer of a session sends its command early.
    for (int round = 0; round < 2; ++round) {
        const QString name = QStringLiteral("copy%1.bin").arg(round);
        qint64 offset = 0;
        QCOMPARE(c.Retrieve(QStringLiteral("d/file.bin"), local.filePath(name), offset), 0);
        QCOMPARE(readFile(local.filePath(name)), body);
        QCOMPARE(c.Store(QStringLiteral("d/") + name, local.filePath(name)), 0);
        QCOMPARE(server.readFile(QStringLiteral("d/") + name).size(), body.size());
        QCOMPARE(server.readFile(QStringLiteral("d/") + name), body);
    }
    QCOMPARE(c.NameList(QStringLiteral("d/*.bin")), 0);
    QCOMPARE(c.Listing.entries, (QStringList{"d/copy0.bin", "d/copy1.bin", "d/file.bin"}));
    QCOMPARE(c.Logout(), 0);
}

// A server without AUTH TLS while TLS is required: a failed login, and the user name
// and password are never sent.
void TstFtps::serverWithoutAuthTls()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    c.Timeout = 20000;
    c.setTls({true, ca.caFile()});
    QCOMPARE(c.Login(kHost, QString::fromLatin1(PyFtpServer::kUser), QString::fromLatin1(PyFtpServer::kPassword),
                     QString()),
             int(FtpErr::TlsFailed));
    QCOMPARE(log.errors.size(), 1);
    QVERIFY2(log.errors[0].second.contains(QStringLiteral("AUTH TLS")), qPrintable(log.errors[0].second));
    QVERIFY2(log.errors[0].second.contains(QStringLiteral("500")), qPrintable(log.errors[0].second));
    QCOMPARE(replyCodes(log), QList<int>{220});
    QCOMPARE(c.State(), int(FtpState::Closed));

    // The same server with TLS off: the plain login is as it always was.
    c.setTls({});
    log.clear();
    QCOMPARE(c.Login(kHost, QString::fromLatin1(PyFtpServer::kUser), QString::fromLatin1(PyFtpServer::kPassword),
                     QString()),
             0);
    QCOMPARE(replyCodes(log), (QList<int>{220, 331, 230}));
}

// A server that accepts AUTH TLS and then never answers the handshake: the login's own
// bound ends the wait. (Scripted: a real server that stalls its handshake cannot be
// configured.)
void TstFtps::handshakeThatNeverComes()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.onCommand = [&](const QByteArray &verb, const QByteArray &) {
        if (verb == "AUTH")
            server.reply("234 Go ahead.\r\n");
        return true;  // the client hello and anything after it: never answered
    };
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    c.Timeout = 1500;
    c.setTls({true, ca.caFile()});
    QElapsedTimer t;
    t.start();
    QCOMPARE(c.Login(kHost, QStringLiteral("u"), QStringLiteral("p"), QString()), int(FtpErr::TimedOut));
    QVERIFY(t.elapsed() < 10000);
    QCOMPARE(c.State(), int(FtpState::Closed));
    QCOMPARE(replyCodes(log), (QList<int>{220, 234}));
    QCOMPARE(server.commands.first(), QStringLiteral("AUTH TLS"));
    QVERIFY(!server.commands.join(u',').contains(QStringLiteral("USER")));
}

// Bytes the server sends in clear after its 234 and before the handshake could be taken
// for a reply of the protected session: the login fails as a protocol error instead
// (pyftpdlib's TLS handler with its AUTH reply extended).
void TstFtps::plainBytesAfterAuthReply_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addRow("a whole reply") << "230 Logged in.\\r\\n";
    QTest::addRow("part of a line") << "33";
}

void TstFtps::plainBytesAfterAuthReply()
{
    QFETCH(QString, extra);
    const TestCa::Pair pair = ca.pair(QStringLiteral("good"));
    PyFtpServer server({QStringLiteral("--tls"), pair.cert + u':' + pair.key, QStringLiteral("--after-234"), extra});
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    c.Timeout = 20000;
    c.setTls({true, ca.caFile()});
    QCOMPARE(c.Login(kHost, QString::fromLatin1(PyFtpServer::kUser), QString::fromLatin1(PyFtpServer::kPassword),
                     QString()),
             int(FtpErr::ProtocolError));
    QCOMPARE(log.errors.size(), 1);
    QCOMPARE(log.errors[0].first, int(FtpErr::ProtocolError));
    QVERIFY2(log.errors[0].second.contains(QStringLiteral("234")), qPrintable(log.errors[0].second));
    QCOMPARE(replyCodes(log), (QList<int>{220, 234}));
    QCOMPARE(c.State(), int(FtpState::Closed));
}

// A download whose data connection ends early while the server reports the transfer
// complete: without TLS the size the server gave for the file shows it; with TLS the
// missing close_notify shows it too, whether or not the server gave a size. pyftpdlib
// ends the data connection after 1000 of 50000 bytes (--cut-after).
void TstFtps::shortDownloads_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("sizeReply");
    QTest::addRow("plain, size given") << false << true;
    QTest::addRow("TLS, size given") << true << true;
    QTest::addRow("TLS, no size") << true << false;
}

void TstFtps::shortDownloads()
{
    QFETCH(bool, tls);
    QFETCH(bool, sizeReply);
    QStringList args{QStringLiteral("--cut-after"), QStringLiteral("1000")};
    const TestCa::Pair pair = ca.pair(QStringLiteral("good"));
    if (tls)
        args << QStringLiteral("--tls") << pair.cert + u':' + pair.key;
    if (!sizeReply)
        args << QStringLiteral("--reply") << QStringLiteral("SIZE=550 Could not get file size.");
    PyFtpServer server(args);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.writeFile(QStringLiteral("d/data.dat"), patternBytes(50000)));

    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    c.Timeout = 20000;
    if (tls)
        c.setTls({true, ca.caFile()});
    QCOMPARE(c.Login(kHost, QString::fromLatin1(PyFtpServer::kUser), QString::fromLatin1(PyFtpServer::kPassword),
                     QString()),
             0);
    const QString target = local.filePath(QStringLiteral("short.dat"));
    qint64 offset = 0;
    QCOMPARE(c.Retrieve(QStringLiteral("d/data.dat"), target, offset), int(FtpErr::DataConnectionFailed));
    QCOMPARE(log.errors.size(), 1);
    QCOMPARE(log.errors[0].first, int(FtpErr::DataConnectionFailed));
    QVERIFY(QFileInfo(target).size() <= 1000);
    // The session is still usable for the next file.
    QCOMPARE(c.State(), int(FtpState::Connected));
}

void TstFtps::vsftpdSessionReuse_data()
{
    QTest::addColumn<bool>("reuse");
    QTest::addRow("resumed session") << true;
    QTest::addRow("data connection without session reuse") << false;
}

// vsftpd with require_ssl_reuse: data connections must resume the control connection's
// session. Without resumption the server refuses the transfer; the session stays usable.
void TstFtps::vsftpdSessionReuse()
{
    QFETCH(bool, reuse);
    QString why;
    if (!VsftpdServer::available(&why))
        QSKIP(qPrintable(why));
    VsftpdServer server;
    server.setTls(ca.good().cert, ca.good().key);
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QByteArray body = patternBytes(3 * 1024 * 1024 + 17, 5);
    const QString up = local.filePath(QStringLiteral("up%1.bin").arg(reuse)),
                  down = local.filePath(QStringLiteral("down%1.bin").arg(reuse));
    QVERIFY(writeFile(up, body));

    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    c.Timeout = 20000;
    c.setTls({true, ca.caFile()});
    c.setTlsSessionReuse(reuse);
    QCOMPARE(c.Login(kHost, QString::fromLatin1(VsftpdServer::kUser), QString::fromLatin1(VsftpdServer::kPassword),
                     QString()),
             0);
    const int store = c.Store(QStringLiteral("up.bin"), up);
    qint64 offset = 0;
    const int retrieve = c.Retrieve(QStringLiteral("up.bin"), down, offset);
    if (reuse) {
        QCOMPARE(store, 0);
        QCOMPARE(readFile(server.root() + QStringLiteral("/up.bin")), body);
        QCOMPARE(retrieve, 0);
        QCOMPARE(readFile(down), body);
        QCOMPARE(c.Logout(), 0);
    } else {
        // vsftpd answers 522 and ends the whole session; nothing was stored.
        QCOMPARE(store, int(FtpErr::CommandFailed));
        QVERIFY2(log.all.contains(QStringLiteral("P 15 2 522")), qPrintable(log.all.join(u',')));
        QVERIFY(retrieve != 0);
        QVERIFY(!QFileInfo::exists(down));
        QVERIFY(!QFileInfo::exists(server.root() + QStringLiteral("/up.bin"))
                || QFileInfo(server.root() + QStringLiteral("/up.bin")).size() == 0);
    }
}

QTEST_GUILESS_MAIN(TstFtps)
#include "tst_ftps.moc"
