// A run of downloads on one connection with the next file named ahead (what the
// installation's pass does): against servers that answer one command after the other the
// next file's SIZE and passive request go out with the current RETR, about one flight of
// commands a file; against servers that read commands during a transfer (pyftpdlib, the
// scripted server by default) nothing is sent ahead. Either way every file arrives whole
// and the window's log is the one a run without commands sent ahead writes, byte for byte
// (passive ports aside). Faults on the commands sent ahead (a refused passive request, the
// connection dropped when they arrive, a late 226) cost no file: the control goes back to
// one command at a time, says so once, and the file concerned is fetched again.
#include "ftp/ftpsession.h"
#include "install/installrun.h"
#include "install/rowfetch.h"
#include "support/files.h"
#include "support/ftpeventlog.h"
#include "support/ftpwindow.h"
#include "support/installfixture.h"
#include "support/scripteddialogs.h"
#include "support/latencyproxy.h"
#include "support/pyftpserver.h"
#include "support/scriptedftpserver.h"
#include "support/vsftpdserver.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qvn;
using namespace qvn::test;

namespace {
const QString kHost = QStringLiteral("127.0.0.1");
constexpr int kFiles = 6;
const QString kNotice = QStringLiteral("以後このサーバーへはコマンドを先送りしません: ");

QString fileName(int i)
{
    return QStringLiteral("d%1/f%2.bin").arg(i % 2).arg(i);
}

QByteArray content(int i)
{
    return patternBytes(9000 + 1000 * i, i + 1);  // each file its own length and bytes
}

// The log without what differs from session to session: the passive ports.
QString portsOut(QString log)
{
    static const QRegularExpression epsv(QStringLiteral("\\(\\|\\|\\|\\d+\\|\\)"));
    static const QRegularExpression pasv(QStringLiteral("\\(\\d+,\\d+,\\d+,\\d+,\\d+,\\d+\\)"));
    return log.replace(epsv, QStringLiteral("(|||port|)")).replace(pasv, QStringLiteral("(port)"));
}

// One of the servers, with the files on it.
struct Server
{
    std::unique_ptr<PyFtpServer> py;
    std::unique_ptr<VsftpdServer> vs;
    std::unique_ptr<ScriptedFtpServer> scripted;
    QString user = QStringLiteral("u"), password = QStringLiteral("p");
    quint16 port = 0;

    // False with a skip reason in why when the server cannot run here.
    bool start(const QString &kind, QString *why, QStringList pyArgs = {})
    {
        if (kind.startsWith(u"pyftpdlib")) {
            if (kind == u"pyftpdlib-in-order")
                pyArgs << QStringLiteral("--one-command-at-a-time");
            py = std::make_unique<PyFtpServer>(pyArgs);
            for (int i = 0; i < kFiles; ++i)
                if (!py->writeFile(fileName(i), content(i)))
                    return false;
            if (!py->start()) {
                *why = py->error();
                return false;
            }
            port = py->port();
            user = QString::fromLatin1(PyFtpServer::kUser);
            password = QString::fromLatin1(PyFtpServer::kPassword);
            return true;
        }
        if (kind == u"vsftpd") {
            if (!VsftpdServer::available(why))
                return false;
            vs = std::make_unique<VsftpdServer>();
            if (!vs->start()) {
                *why = vs->error();
                return false;
            }
            for (int i = 0; i < kFiles; ++i) {
                const QString path = vs->root() + u'/' + fileName(i);
                QDir().mkpath(QFileInfo(path).path());
                writeFile(path, content(i));
            }
            port = vs->port();
            user = QString::fromLatin1(VsftpdServer::kUser);
            password = QString::fromLatin1(VsftpdServer::kPassword);
            return true;
        }
        scripted = std::make_unique<ScriptedFtpServer>();
        if (!scripted->listen())
            return false;
        for (int i = 0; i < kFiles; ++i)
            scripted->files.insert(fileName(i).toUtf8(), content(i));
        scripted->sequential = kind != u"scripted";
        port = scripted->port();
        return true;
    }
};

struct RunResult
{
    QString log;
    QStringList flights;  // the client's command flights of the transfers
    int complete = 0;
};

}  // namespace

class TstPipelining : public QObject
{
    Q_OBJECT
    QTemporaryDir local;

    // Fetches the files one after the other over one login through a line of 20 ms each
    // way, naming the next file ahead (or a file that is never fetched, when wrongHint).
    RunResult run(Server &server, bool pipelining, bool wrongHint, const QString &tag)
    {
        RunResult out;
        LatencyProxy proxy(server.port, 20);
        const QString trace = local.filePath(tag + QStringLiteral(".trace"));
        QFile::remove(trace);
        proxy.setTraceFile(trace);
        if (!proxy.start()) {
            qWarning() << proxy.error();
            return out;
        }
        FtpWindow f(proxy.port());
        f.ftp->Pipelining = pipelining;
        const install::FtpConnection site{kHost, server.user, server.password};
        if (FtpLogin(f.w, kHost, server.user, server.password) != 0)
            return out;
        for (int i = 0; i < kFiles; ++i) {
            const QString target = local.filePath(QStringLiteral("f%1.bin").arg(i));  // the same in every run
            QFile::remove(target);
            const QString next = wrongHint ? QStringLiteral("d0/never.bin") : i + 1 < kFiles ? fileName(i + 1) : QString();
            const install::FetchResult r = install::FetchFile(f.w, site, fileName(i), target, content(i).size(), false,
                                                              [](const install::RowWrite &) {}, {}, next);
            if (r.complete && readFile(target) == content(i))
                ++out.complete;
        }
        FtpLogout(f.w, kHost, server.user, server.password);
        out.log = f.w.txtLog();
        const QRegularExpression session(QStringLiteral("^(USER|PASS|QUIT)\\b"));
        for (const QString &flight : proxy.clientFlights())
            if (!session.match(flight).hasMatch())
                out.flights << flight;
        return out;
    }

private slots:
    void sameFilesAndLog_data();
    void sameFilesAndLog();
    void faultsOnCommandsSentAhead_data();
    void faultsOnCommandsSentAhead();
    void installationSendsAhead_data();
    void installationSendsAhead();
    void namedFileWithLineBreakIsNeverSent();
};

void TstPipelining::sameFilesAndLog_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("sendsAhead");  // the server answers in order: commands go ahead
    QTest::addColumn<bool>("wrongHint");   // the file named ahead is never fetched
    QTest::addRow("vsftpd") << "vsftpd" << true << false;
    QTest::addRow("scripted-in-order") << "scripted-sequential" << true << false;
    QTest::addRow("scripted-hint-unused") << "scripted-sequential" << true << true;
    QTest::addRow("scripted-reads-during-transfer") << "scripted" << false << false;
    QTest::addRow("pyftpdlib-in-order") << "pyftpdlib-in-order" << true << false;
    QTest::addRow("pyftpdlib-reads-during-transfer") << "pyftpdlib" << false << false;
}

void TstPipelining::sameFilesAndLog()
{
    QFETCH(QString, server);
    QFETCH(bool, sendsAhead);
    QFETCH(bool, wrongHint);
    Server s;
    QString why;
    if (!s.start(server, &why)) {
        if (!why.isEmpty() && server == u"vsftpd")
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    const RunResult plain = run(s, false, wrongHint, QStringLiteral("plain"));
    const RunResult ahead = run(s, true, wrongHint, QStringLiteral("ahead"));
    QCOMPARE(plain.complete, kFiles);
    QCOMPARE(ahead.complete, kFiles);
    QCOMPARE(portsOut(ahead.log).split(QStringLiteral("\r\n")), portsOut(plain.log).split(QStringLiteral("\r\n")));
    QVERIFY(!ahead.log.contains(kNotice));

    const QString shown = ahead.flights.join(u'\n');
    const qsizetype sentAhead = ahead.flights.filter(QRegularExpression(QStringLiteral("^RETR [^|]*\\|SIZE "))).size();
    if (sendsAhead && !wrongHint) {
        // The first file probes the server's order, the second goes plainly; from then on
        // one flight a file: its RETR with the next file's SIZE and passive request.
        QCOMPARE(sentAhead, qsizetype(kFiles - 2));
        QVERIFY2(ahead.flights.size() <= kFiles + 3, qPrintable(shown));
        QVERIFY2(ahead.flights.size() < plain.flights.size(), qPrintable(shown));
    } else if (!sendsAhead) {
        QVERIFY2(sentAhead == 0, qPrintable(shown));
    }
}

void TstPipelining::faultsOnCommandsSentAhead_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("notice");  // the control says once that it stops sending ahead
    for (const char *server : {"scripted", "pyftpdlib"}) {
        QTest::addRow("%s-passive-refused", server) << server << "epsv-500" << true;
        QTest::addRow("%s-size-550", server) << server << "size-550" << false;
        QTest::addRow("%s-connection-dropped", server) << server << "drop" << true;
        QTest::addRow("%s-late-226", server) << server << "late-226" << false;
        // The server held the probe's NOOP back, but answers the next file's commands
        // during the transfer; pyftpdlib's passive request then ends that transfer.
        QTest::addRow("%s-out-of-order", server) << server << "out-of-order" << true;
    }
    // The refusal of the passive request sent ahead comes only after the next Retrieve
    // took that request over: still a fault of the commands sent ahead.
    QTest::addRow("scripted-passive-refused-late") << "scripted" << "epsv-500-late" << true;
    // The SIZE sent ahead is refused, so the next Retrieve gives those commands up and
    // skips their replies; the server then drops the connection with the passive request
    // still unanswered, while the next file waits for the skipping to end.
    QTest::addRow("scripted-size-550-then-dropped") << "scripted" << "size-550-drop" << true;
}

// Both servers answer in order here; the first commands sent ahead are the third SIZE
// and EPSV (the first file probes with a NOOP, the second goes plainly).
void TstPipelining::faultsOnCommandsSentAhead()
{
    QFETCH(QString, server);
    QFETCH(QString, fault);
    QFETCH(bool, notice);
    Server s;
    QString why;
    if (server == u"pyftpdlib") {
        QStringList args;
        if (fault == u"epsv-500")
            args << QStringLiteral("--fault-at") << QStringLiteral("EPSV:3:500 Not now.");
        else if (fault == u"size-550")
            args << QStringLiteral("--fault-at") << QStringLiteral("SIZE:3:550 Not now.");
        else if (fault == u"drop")
            args << QStringLiteral("--fault-at") << QStringLiteral("SIZE:3:drop");
        else if (fault == u"out-of-order")
            args << QStringLiteral("--in-order-transfers") << QStringLiteral("1");
        else
            args << QStringLiteral("--late-226") << QStringLiteral("0.3");
        QVERIFY2(s.start(QStringLiteral("pyftpdlib-in-order"), &why, args), qPrintable(why));
    } else {
        QVERIFY(s.start(QStringLiteral("scripted-sequential"), &why));
        ScriptedFtpServer &scripted = *s.scripted;
        auto sizes = std::make_shared<int>(0), epsvs = std::make_shared<int>(0), retrs = std::make_shared<int>(0);
        auto deaf = std::make_shared<bool>(false);  // answers nothing more on this connection
        scripted.onCommand = [&scripted, fault, sizes, epsvs, retrs, deaf](const QByteArray &verb, const QByteArray &) {
            if (*deaf)
                return true;
            if (verb == "RETR" && ++*retrs == 2 && fault == u"out-of-order")
                scripted.sequential = false;
            if (verb == "SIZE" && ++*sizes == 3) {
                if (fault == u"drop") {
                    scripted.closeControl();
                    return true;
                }
                if (fault == u"size-550" || fault == u"size-550-drop") {
                    scripted.reply("550 Not now.\r\n");
                    return true;
                }
            }
            if (verb == "EPSV" && ++*epsvs == 3) {
                if (fault == u"epsv-500") {
                    scripted.reply("500 Not now.\r\n");
                    return true;
                }
                if (fault == u"epsv-500-late") {
                    QTimer::singleShot(500, &scripted, [&scripted] { scripted.reply("500 Not now.\r\n"); });
                    return true;
                }
                if (fault == u"size-550-drop") {
                    *deaf = true;
                    QTimer::singleShot(300, &scripted, [&scripted, deaf] {
                        scripted.closeControl();
                        *deaf = false;  // the login that follows is answered again
                    });
                    return true;
                }
            }
            return false;
        };
        if (fault == u"late-226")
            scripted.late226Ms = 300;
    }
    const RunResult r = run(s, true, false, QStringLiteral("fault"));
    QCOMPARE(r.complete, kFiles);
    QCOMPARE(r.log.count(kNotice), notice ? 1 : 0);
    QVERIFY2(!r.flights.filter(QRegularExpression(QStringLiteral("^RETR [^|]*\\|SIZE d0/f2.bin\\|EPSV"))).isEmpty(),
             qPrintable(r.flights.join(u'\n')));
    const qsizetype sentAhead = r.flights.filter(QRegularExpression(QStringLiteral("^RETR [^|]*\\|SIZE "))).size();
    if (notice)
        QCOMPARE(sentAhead, qsizetype(1));  // none after the fault
    else
        QVERIFY(sentAhead >= kFiles - 3);
}

void TstPipelining::installationSendsAhead_data()
{
    QTest::addColumn<int>("connections");
    QTest::addRow("one-login") << 1;
    QTest::addRow("four-logins") << 4;
}

// "qvn 2" in process over one login and over four, against a server that answers in
// order and one that reads commands during transfers: the same files, rows and log (the
// start time and passive ports aside; with four logins, the same lines), and with the
// first server the next rows' commands went ahead. A row marked "\" between two files
// is passed over by the look ahead.
void TstPipelining::installationSendsAhead()
{
    QFETCH(int, connections);
    constexpr int kRows = 10;
    auto runOnce = [&](bool inOrder, QStringList *flights) {
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(inOrder ? QStringList{QStringLiteral("--one-command-at-a-time")} : QStringList{});
        QList<ListRow> rows;
        const QString site = InstallFixture::connection(kHost, QString::fromLatin1(PyFtpServer::kUser),
                                                        QString::fromLatin1(PyFtpServer::kPassword));
        for (int i = 0; i < kRows; ++i) {
            server.writeFile(QStringLiteral("www/upd/r%1.dat").arg(i), content(i));
            rows.append({site, "www/", "upd/", QStringLiteral("r%1.dat").arg(i), i == 4 ? "\\fixed\\" : "sub\\",
                         qint32(content(i).size())});
        }
        if (!server.start())
            return QString();
        LatencyProxy proxy(server.port(), 5);
        const QString trace = local.filePath(QStringLiteral("install%1.trace").arg(inOrder));
        QFile::remove(trace);
        proxy.setTraceFile(trace);
        if (!proxy.start())
            return QString();
        fx.writeList(rows, 1000);
        fx.inst.config.connections = connections;
        fx.inst.config.ftpPort = proxy.port();
        FtpWindow fw(proxy.port());
        ScriptedDialogs dialogs;
        dialogs.answers = {Dialogs::Answer::No};
        InstallRun(fx.inst, fw.w);
        int complete = 0;
        for (const StoredRow &row : fx.readRows())
            complete += row.state == 0 && row.progress == 2 ? 1 : 0;
        for (int i = 0; i < kRows; ++i)
            if (i != 4 && QFileInfo(fx.dload() + QStringLiteral("sub/r%1.dat").arg(i)).isFile()
                && readFile(fx.dload() + QStringLiteral("sub/r%1.dat").arg(i)) == content(i))
                ++complete;
        *flights = proxy.clientFlights();
        static const QRegularExpression started(QStringLiteral("DL開始: [0-9/: ]+"));
        QString log = portsOut(fw.w.txtLog()).replace(started, QStringLiteral("DL開始: (time)"));
        log.replace(fx.base(), QStringLiteral("(base)"));
        return QString::number(complete) + QStringLiteral("\n") + log;
    };
    QStringList plainFlights, aheadFlights;
    const QString plain = runOnce(false, &plainFlights);
    const QString ahead = runOnce(true, &aheadFlights);
    QVERIFY(!plain.isEmpty() && !ahead.isEmpty());
    QCOMPARE(plain.section(u'\n', 0, 0), QString::number(2 * kRows - 1));  // every row complete, every file whole
    const QStringList plainLines = plain.split(QStringLiteral("\r\n")), aheadLines = ahead.split(QStringLiteral("\r\n"));
    if (connections == 1) {
        QCOMPARE(aheadLines, plainLines);
    } else {
        // The sessions' rows end in an order of their own; each row's lines stay together.
        QStringList a = aheadLines, p = plainLines;
        a.sort();
        p.sort();
        QCOMPARE(a, p);
    }
    QVERIFY(!ahead.contains(kNotice));
    const auto sentAhead = [](const QStringList &flights) {
        return flights.filter(QRegularExpression(QStringLiteral("^RETR [^|]*\\|SIZE "))).size();
    };
    QCOMPARE(sentAhead(plainFlights), qsizetype(0));
    // One login: each RETR but the first (which probes) and the last carries the next
    // file's commands.
    // Four: each session's rows after its second do (some sessions get fewer rows).
    if (connections == 1)
        QCOMPARE(sentAhead(aheadFlights), qsizetype(kRows - 3));
    else
        QVERIFY2(sentAhead(aheadFlights) >= 1, qPrintable(aheadFlights.join(u'\n')));
}

// The file named ahead comes from a list row like any other name: one holding CR or LF
// must not smuggle a command onto the control connection.
void TstPipelining::namedFileWithLineBreakIsNeverSent()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.sequential = true;
    server.retrContent = "0123456789";
    FtpClient c;
    FtpEventLog log(c);
    c.Port = server.port();
    QCOMPARE(c.Login(kHost, QStringLiteral("u"), QStringLiteral("p"), QString()), 0);
    QVERIFY(waitIdle(c));
    const QString target = local.filePath(QStringLiteral("crlf.bin"));
    for (const QString &next : {QStringLiteral("f.bin\r\nDELE keep.bin"), QStringLiteral("f.bin\nDELE keep.bin"),
                                QStringLiteral("f.bin\rDELE keep.bin")}) {
        c.NextRetrieve = next;
        qint64 offset = 0;
        log.clear();
        QCOMPARE(c.Retrieve(QStringLiteral("f.bin"), target, offset), 0);
        QVERIFY(waitIdle(c));
        QCOMPARE(log.outcomes(), QStringList{"14:0:226"});
        QCOMPARE(readFile(target), server.retrContent);
    }
    QVERIFY2(server.commands.filter(QStringLiteral("DELE")).isEmpty(), qPrintable(server.commands.join(u'|')));
}

QTEST_GUILESS_MAIN(TstPipelining)
#include "tst_pipelining.moc"
