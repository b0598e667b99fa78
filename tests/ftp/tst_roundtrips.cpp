// Round trips of a download on a long line. A proxy between the program and each
// server the program is tested against traces what the client sends on the control
// connection; commands that went out together arrive as one chunk, so the chunks
// count the round trips the client waited for. Every file must still arrive whole,
// with its percentage, and a transfer that fails after the first one of a session
// (where the command goes out while the data connection opens) must leave the session
// usable.
#include "ftp/ftpsession.h"
#include "ftp/transfer.h"
#include "support/files.h"
#include "support/ftpeventlog.h"
#include "support/ftpwindow.h"
#include "support/latencyproxy.h"
#include "support/pyftpserver.h"
#include "support/scriptedftpserver.h"
#include "support/vsftpdserver.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qvn;
using namespace qvn::test;

namespace {
const QString kHost = QStringLiteral("127.0.0.1");
constexpr int kFiles = 4;
constexpr int kFileSize = 20000;
constexpr int kFlightsPerFile = 2;  // SIZE and EPSV together, then RETR
}  // namespace

class TstRoundTrips : public QObject
{
    Q_OBJECT
    QTemporaryDir local;

private slots:
    void flightsPerFile_data();
    void flightsPerFile();
    void laterTransferFaults_data();
    void laterTransferFaults();
    void storesOneAfterAnother();
};

void TstRoundTrips::flightsPerFile_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("sessionFlights");  // flights a session may add once (a refused EPSV)
    QTest::addRow("pyftpdlib") << "pyftpdlib" << 0;
    QTest::addRow("vsftpd") << "vsftpd" << 0;
    QTest::addRow("scripted-epsv") << "scripted" << 0;
    QTest::addRow("scripted-pasv-only") << "scripted-pasv" << 1;
}

void TstRoundTrips::flightsPerFile()
{
    QFETCH(QString, server);
    QFETCH(int, sessionFlights);
    const QByteArray content = patternBytes(kFileSize, 5);
    QStringList names;
    for (int i = 0; i < kFiles; ++i)
        names << QStringLiteral("d%1/f%2.bin").arg(i % 2).arg(i);

    std::unique_ptr<PyFtpServer> py;
    std::unique_ptr<VsftpdServer> vs;
    std::unique_ptr<ScriptedFtpServer> scripted;
    QString user = QStringLiteral("u"), password = QStringLiteral("p");
    quint16 port = 0;
    if (server == u"pyftpdlib") {
        py = std::make_unique<PyFtpServer>();
        for (const QString &name : names)
            QVERIFY(py->writeFile(name, content));
        QVERIFY2(py->start(), qPrintable(py->error()));
        port = py->port();
        user = QString::fromLatin1(PyFtpServer::kUser);
        password = QString::fromLatin1(PyFtpServer::kPassword);
    } else if (server == u"vsftpd") {
        QString why;
        if (!VsftpdServer::available(&why))
            QSKIP(qPrintable(why));
        vs = std::make_unique<VsftpdServer>();
        QVERIFY2(vs->start(), qPrintable(vs->error()));
        for (const QString &name : names) {
            const QString path = vs->root() + u'/' + name;
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            writeFile(path, content);
        }
        port = vs->port();
        user = QString::fromLatin1(VsftpdServer::kUser);
        password = QString::fromLatin1(VsftpdServer::kPassword);
    } else {
        scripted = std::make_unique<ScriptedFtpServer>();
        QVERIFY(scripted->listen());
        scripted->retrContent = content;
        scripted->epsv = server != u"scripted-pasv";
        port = scripted->port();
    }

    LatencyProxy proxy(port, 20);
    proxy.setTraceFile(local.filePath(server + QStringLiteral(".trace")));
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));

    FtpWindow f(proxy.port());
    QCOMPARE(FtpLogin(f.w, kHost, user, password), qint16(0));
    for (int i = 0; i < kFiles; ++i) {
        const QString target = local.filePath(server + QString::number(i));
        qint32 size = 0, timeout = 0;
        QCOMPARE(RetrieveFile(f.w, kHost, user, password, names[i], target, size, timeout), qint16(0));
        QCOMPARE(size, qint32(kFileSize));
        QVERIFY(readFile(target) == content);
        QCOMPARE(f.w.lblPercent.Caption(), QStringLiteral("100%"));  // the SIZE reply still feeds it
    }
    QCOMPARE(FtpLogout(f.w, kHost, user, password), qint16(0));

    const QStringList flights = proxy.clientFlights();
    const QString shown = flights.join(QStringLiteral("\n"));
    QVERIFY2(flights.filter(QRegularExpression(QStringLiteral("^RETR |\\|RETR "))).size() == kFiles, qPrintable(shown));
    const QRegularExpression session(QStringLiteral("^(USER|PASS|QUIT)\\b"));
    const qsizetype transferFlights = flights.size() - flights.filter(session).size();
    QVERIFY2(transferFlights <= kFlightsPerFile * kFiles + sessionFlights, qPrintable(shown));
}

void TstRoundTrips::laterTransferFaults_data()
{
    QTest::addColumn<QByteArray>("verb");      // the command the server answers itself on the second transfer
    QTest::addColumn<QByteArray>("reply");     // its answer; empty for EPSV: a port nobody listens on
    QTest::addColumn<int>("offset");           // resume offset of the second transfer
    QTest::addColumn<QString>("outcome");      // of the second transfer, a pattern
    QTest::addRow("resume") << QByteArray("NONE") << QByteArray("-") << 4 << "^14:0:226$";
    QTest::addRow("rest-502") << QByteArray("REST") << QByteArray("502 No restart.\r\n") << 4 << "^14:2:502$";
    QTest::addRow("retr-550") << QByteArray("RETR") << QByteArray("550 Gone.\r\n") << 0 << "^14:2:550$";
    QTest::addRow("retr-550-resume") << QByteArray("RETR") << QByteArray("550 Gone.\r\n") << 4 << "^14:2:550$";
    QTest::addRow("size-550") << QByteArray("SIZE") << QByteArray("550 No size.\r\n") << 0 << "^14:0:226$";
    // The data port is closed: RETR went out already; the server gives up on it.
    QTest::addRow("data-port-closed") << QByteArray("EPSV") << QByteArray() << 0 << "^(E:11107|14:2:425)$";
    QTest::addRow("data-port-closed-resume") << QByteArray("EPSV") << QByteArray() << 4 << "^(E:11107|14:2:425)$";
}

void TstRoundTrips::laterTransferFaults()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, reply);
    QFETCH(int, offset);
    QFETCH(QString, outcome);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.retrContent = "0123456789";
    bool fault = false;
    server.onCommand = [&](const QByteArray &v, const QByteArray &) {
        if (!fault)
            return false;
        if (v == "EPSV" && reply.isEmpty()) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            server.reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(probe.serverPort()) + "|)\r\n");
            return true;  // probe closes: nobody listens there
        }
        if (v == "REST" && (verb == "RETR" || reply.isEmpty())) {
            // The RETR after it is refused: a restart marker must not outlive it.
            server.reply("350 Restarting.\r\n");
            return true;
        }
        if (v == "RETR" && reply.isEmpty()) {
            // Accepted before the data connection is there, as some servers do, then given up.
            server.reply("150 Opening data connection.\r\n425 No data connection.\r\n");
            return true;
        }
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

    const QString target = local.filePath(QStringLiteral("later.bin"));
    for (int round = 0; round < 3; ++round) {
        fault = round == 1;
        const QByteArray before = round == 1 ? QByteArray("0123xx") : QByteArray();
        writeFile(target, before);
        qint64 off = round == 1 ? offset : 0;
        log.clear();
        QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), target, off), 0);
        QVERIFY(waitIdle(c));
        const QString got = log.outcomes().join(u' ');
        if (round == 1) {
            QVERIFY2(QRegularExpression(outcome).match(got).hasMatch(), qPrintable(got));
            if (got.startsWith(QStringLiteral("14:0:")))
                QCOMPARE(readFile(target), server.retrContent);
            else
                QCOMPARE(readFile(target), before);  // a refused transfer leaves the file as it was
        } else {
            QCOMPARE(got, QStringLiteral("14:0:226"));
            QCOMPARE(readFile(target), server.retrContent);
        }
        QCOMPARE(c.State(), int(FtpState::Connected));
    }
}

// Uploads after the first one send STOR while their data connection opens: each file
// still arrives whole.
void TstRoundTrips::storesOneAfterAnother()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(kHost, QString::fromLatin1(PyFtpServer::kUser), QString::fromLatin1(PyFtpServer::kPassword),
                     QString()),
             0);
    QVERIFY(waitIdle(c));
    for (const int size : {70000, 0, 1, 300000}) {
        const QByteArray content = patternBytes(size, size % 7);
        const QString source = local.filePath(QStringLiteral("up%1.bin").arg(size));
        writeFile(source, content);
        log.clear();
        QCOMPARE(c.Store(QStringLiteral("up%1.bin").arg(size), source), 0);
        QVERIFY(waitIdle(c));
        QCOMPARE(log.outcomes(), QStringList{"15:0:226"});
        QVERIFY(server.readFile(QStringLiteral("up%1.bin").arg(size)) == content);
    }
}

QTEST_GUILESS_MAIN(TstRoundTrips)
#include "tst_roundtrips.moc"
