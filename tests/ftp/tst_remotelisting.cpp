// Remote look-ups on servers that treat a name list differently: one that globs the
// pattern and one that refuses a pattern or a file path with 550 and lists only
// folders (pyftpdlib with --nlst-folders-only). The same names must be found on both.
// Also: a login on a control that still holds a session ends that session with QUIT.
#include "common/installation.h"
#include "ftp/ftpsession.h"
#include "ftp/remotedir.h"
#include "support/ftpwindow.h"
#include "support/pyftpserver.h"
#include "support/scriptedftpserver.h"
#include "lists/linespeed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace qvn;
using namespace qvn::test;

namespace {
// Every login in this file goes to this loopback address; only the port differs, and it comes from
// the server each test starts.
const QString kHost = QStringLiteral("127.0.0.1");
// The login is read from the fixture's own constants so it stays in step with the account the
// PyFtpServer serves.
const QString kUser = QString::fromLatin1(PyFtpServer::kUser);
const QString kPass = QString::fromLatin1(PyFtpServer::kPassword);
// The extra server argument that gives the second kind of server, which answers a pattern or a
// file path with 550 and lists only folders.
const QStringList kFoldersOnly{QStringLiteral("--nlst-folders-only")};

// Calls rows once for each server kind, first with no extra arguments and then with kFoldersOnly.
// Every _data function adds its rows through here, so each case runs against both servers, and the
// kind is put in front of each row name to keep the names unique.
void addServerKinds(const std::function<void(const char *kind, const QStringList &args)> &rows)
{
    rows("globbing", {});
    rows("folders-only", kFoldersOnly);
}

// Must run before start(). The tree covers an exact name, a name in other case, a name without an
// extension, two *.mdb files plus a folder sub.mdb that also matches *.mdb, a file in the login
// folder, and the www files the stop-flag cases use.
void populate(PyFtpServer &server)
{
    server.writeFile(QStringLiteral("itest.txt"), "0");
    server.writeFile(QStringLiteral("data/teishi.txt"), "1");
    server.writeFile(QStringLiteral("data/other.TXT"), "2");
    server.writeFile(QStringLiteral("data/readme"), "3");
    server.writeFile(QStringLiteral("data/QV_000123.mdb"), "4");
    server.writeFile(QStringLiteral("data/dload_000123.mdb"), "5");
    server.writeFile(QStringLiteral("data/sub.mdb/inner.txt"), "6");
    server.writeFile(QStringLiteral("www/allteishi.txt"), "7");
    server.writeFile(QStringLiteral("www/itest.txt"), QByteArray(4000, 'x'));
}
}  // namespace

class TstRemoteListing : public QObject
{
    Q_OBJECT
private slots:
    void findRemoteFile_data();
    void findRemoteFile();
    void listNames_data();
    void listNames();
    void stopFlagSeen_data();
    void stopFlagSeen();
    void reloginQuitsFirst_data();
    void reloginQuitsFirst();
};

// An empty found means the look-up must report nothing. The case-insensitive row asks for
// Other.TXT and expects the server's own spelling, data/other.TXT, back.
void TstRemoteListing::findRemoteFile_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("found");
    addServerKinds([](const char *kind, const QStringList &args) {
        // Streams args first, so each row only adds folder, file and found. It captures kind and
        // args by reference, which holds because it is only used inside the outer call.
        const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s-%s", kind, name) << args; };
        row("exact") << "data/" << "teishi.txt" << "data/teishi.txt";
        row("case-insensitive") << "data/" << "Other.TXT" << "data/other.TXT";
        row("absent") << "data/" << "none.txt" << "";
        row("folder-missing") << "nothere/" << "teishi.txt" << "";
        row("no-extension") << "data/" << "readme" << "";
        row("login-folder") << "" << "itest.txt" << "itest.txt";
        row("stop-flag") << "www/" << "allteishi.txt" << "www/allteishi.txt";
    });
}

// Each row starts its own server, so rows share no state.
void TstRemoteListing::findRemoteFile()
{
    QFETCH(QStringList, args);
    QFETCH(QString, folder);
    QFETCH(QString, file);
    PyFtpServer server(args);
    populate(server);
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    QTEST(FindRemoteFile(f.w, folder, file), "found");
    // A name that is absent, even one the folders-only server refused with 550, must leave no
    // error and no timeout behind.
    QCOMPARE(f.w.intFtpError, qint16(0));
    QCOMPARE(f.ftp->Timeout, 0);
    // The session is still usable: the look-up left no command behind.
    QCOMPARE(FtpLogout(f.w, kHost, kUser, kPass), qint16(0));
}

void TstRemoteListing::listNames_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("names");
    addServerKinds([](const char *kind, const QStringList &args) {
        const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s-%s", kind, name) << args; };
        // The collection run's lists; a folder whose name matches is listed by both
        // kinds of server (as a name), which the run then fails to fetch and reports.
        row("lists") << "data/" << "*.mdb"
                     << QStringList{"data/QV_000123.mdb", "data/dload_000123.mdb", "data/sub.mdb"};
        // The pattern is in upper case and the file is not, so the match ignores case. The six ?
        // stand for 000123, and dload_000123.mdb is left out by its prefix.
        row("question-mark") << "data/" << "QV_??????.MDB" << QStringList{"data/QV_000123.mdb"};
        row("none") << "www/" << "*.mdb" << QStringList{};
        row("folder-missing") << "nothere/" << "*.mdb" << QStringList{};
    });
}

void TstRemoteListing::listNames()
{
    QFETCH(QStringList, args);
    QFETCH(QString, folder);
    QFETCH(QString, pattern);
    QFETCH(QStringList, names);
    PyFtpServer server(args);
    populate(server);
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    QStringList listed = ListRemoteNames(f.w, folder, pattern, 5000);
    // Neither kind of server promises an order, so both lists are sorted the same way before they
    // are compared.
    listed.sort(Qt::CaseInsensitive);
    names.sort(Qt::CaseInsensitive);
    QCOMPARE(listed, names);
    QCOMPARE(f.w.intFtpError, qint16(0));
}

// The check a customer's run makes before downloading: the all-stop flag must stop it
// on either kind of server.
void TstRemoteListing::stopFlagSeen_data()
{
    QTest::addColumn<QStringList>("args");
    addServerKinds([](const char *kind, const QStringList &args) { QTest::addRow("%s", kind) << args; });
}

void TstRemoteListing::stopFlagSeen()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    // The folders must exist before the check runs; if mkpath fails, the test fails here.
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/base/sys")));
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/base/Dload")));
    Installation inst;
    inst.AppPath = dir.path() + QStringLiteral("/base/sys");
    inst.SiteIndex = 1;
    PyFtpServer server(args);
    populate(server);
    QVERIFY2(server.start(), qPrintable(server.error()));
    FtpWindow f(server.port());
    f.w.intRunmode = 2;
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
    // -2 is expected because populate placed www/allteishi.txt, the same file the stop-flag row of
    // findRemoteFile finds.
    QCOMPARE(CheckLineSpeed(inst, f.w, kHost, kUser, kPass), -2);
}

void TstRemoteListing::reloginQuitsFirst_data()
{
    QTest::addColumn<bool>("answerQuit");
    QTest::addRow("quit-answered") << true;
    QTest::addRow("quit-unanswered") << false;
}

void TstRemoteListing::reloginQuitsFirst()
{
    QFETCH(bool, answerQuit);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    if (!answerQuit)
        server.onCommand = [](const QByteArray &verb, const QByteArray &) { return verb == "QUIT"; };
    FtpWindow f(server.port());
    QCOMPARE(FtpLogin(f.w, kHost, QStringLiteral("u"), QStringLiteral("p")), qint16(0));
    QElapsedTimer t;
    t.start();
    QCOMPARE(FtpLogin(f.w, kHost, QStringLiteral("v"), QStringLiteral("q")), qint16(0));
    // An unanswered QUIT may delay the second login by at most the QUIT wait plus three seconds.
    QVERIFY(t.elapsed() < qint64(kQuitBeforeLoginSeconds * 1000) + 3000);
    QCOMPARE(f.w.intLogin, qint16(-1));
    // Two connections: the first session was closed and the second login opened a new one.
    QCOMPARE(server.connectionCount(), 2);
    // QUIT comes between the two logins, and no other command is sent.
    QCOMPARE(server.commands, (QStringList{"USER u", "PASS p", "QUIT", "USER v", "PASS q"}));
    QCOMPARE(f.ftp->State(), int(FtpState::Connected));
}

QTEST_GUILESS_MAIN(TstRemoteListing)
#include "tst_remotelisting.moc"
