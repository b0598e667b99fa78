/*
 * Tests URLDownloadToFile against a local HTTP server script started once in initTestCase, serving
 * a www folder inside a temporary directory and logging each request to requests.log. The fixtures
 * are a patterned file of 3 MiB plus 17 bytes and an empty file. Paths starting with __drop and
 * __stall reach the same file, and the data rows expect them to end as DownloadFailure and
 * Timeout. The checks cover result codes, request headers seen by the server, the configured port,
 * and what is left on disk after a failure.
 */
#include "platform/config/config.h"
#include "platform/net/httpdownload.h"
#include "support/files.h"
#include "support/serverprocess.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace qvn;
using namespace qvn::test;
using qvn::test::ServerProcess;

class TstHttpDownload : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Held by pointer because the server can only start after initTestCase has written its files;
    // url() dereferences it, so every later test relies on initTestCase having succeeded.
    std::unique_ptr<ServerProcess> m_server;
    QString root() const { return m_dir.path() + QStringLiteral("/www"); }
    QString local(const QString &name) const { return m_dir.path() + QStringLiteral("/local/") + name; }
    QString log() const { return m_dir.path() + QStringLiteral("/requests.log"); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server->port()).arg(path);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir().mkpath(root() + QStringLiteral("/dload"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/local"));
        // Each byte is i * 131 % 251, so neighbouring bytes differ and a shifted or truncated copy
        // fails the comparison; byte 2, for example, is 262 % 251 = 11.
        QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 131 % 251);
        writeFile(root() + QStringLiteral("/dload/qvp000123.dat"), big);
        writeFile(root() + QStringLiteral("/dload/empty.mdb"), QByteArray());
        m_server = std::make_unique<ServerProcess>(QStringLiteral("httpd.py"),
                                                   QStringList{"--root", root(), "--log", log()});
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
    }

    void downloadsWholeFile()
    {
        const QString target = local(QStringLiteral("qvp000123.dat"));
        // An older file is put in place first, so the comparison shows the download replaced it
        // rather than finding matching bytes already there.
        writeFile(target, "older copy");
        QCOMPARE(URLDownloadToFile(url(QStringLiteral("dload/qvp000123.dat")), target), 0);
        QCOMPARE(readFile(target), readFile(root() + QStringLiteral("/dload/qvp000123.dat")));
        QCOMPARE(URLDownloadToFile(url(QStringLiteral("dload/empty.mdb")), local(QStringLiteral("e.mdb"))), 0);
        QCOMPARE(QFileInfo(local(QStringLiteral("e.mdb"))).size(), qint64(0));
        // Always from the network: the request says so, and a second fetch reaches the server.
        QCOMPARE(URLDownloadToFile(url(QStringLiteral("dload/qvp000123.dat")), target), 0);
        // The server logs one line per request as the path followed by the cache directive it
        // received; exactly two matching lines show both fetches reached the server with no-cache.
        const QList<QByteArray> lines = readFile(log()).split('\n');
        QCOMPARE(lines.count("/dload/qvp000123.dat no-cache"), 2);
    }

    void usesConfiguredPortWhenUrlHasNone()
    {
        // The URL carries no port, so the fifth argument must be the one used; 60000 is the
        // timeout slot.
        QCOMPARE(URLDownloadToFile(QStringLiteral("http://127.0.0.1/dload/empty.mdb"), local(QStringLiteral("p.mdb")),
                                   nullptr, 60000, m_server->port()),
                 0);
    }

    void failuresLeaveNoPartialFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint32>("expected");
        QTest::addRow("not-found") << "dload/missing.mdb" << HttpErr::NotFound;
        QTest::addRow("dropped-mid-body") << "__drop/dload/qvp000123.dat" << HttpErr::DownloadFailure;
        QTest::addRow("stalled") << "__stall/dload/qvp000123.dat" << HttpErr::Timeout;
    }
    void failuresLeaveNoPartialFile()
    {
        QFETCH(QString, path);
        QFETCH(qint32, expected);
        const QString target = local(QStringLiteral("fail.dat"));
        QFile::remove(target);
        // A 1500 ms timeout keeps the stalled row short; each row expects the target to be absent
        // afterwards.
        QCOMPARE(URLDownloadToFile(url(path), target, nullptr, 1500), expected);
        QVERIFY(!QFile::exists(target));
        // Any leftover file whose name starts with fail.dat, such as a partial download beside the
        // target, would show up here.
        QCOMPARE(QDir(m_dir.path() + QStringLiteral("/local")).entryList({QStringLiteral("fail.dat*")}),
                 QStringList());
    }

    void failureKeepsAnOlderFile()
    {
        const QString target = local(QStringLiteral("keep.dat"));
        writeFile(target, "previous");
        QVERIFY(URLDownloadToFile(url(QStringLiteral("__drop/dload/qvp000123.dat")), target) != 0);
        QCOMPARE(readFile(target), QByteArray("previous"));
    }

    void connectionRefused()
    {
        // Listening and then closing yields a port with no listener, so the connection is refused
        // rather than timing out.
        QTcpServer probe;  // a port that was free a moment ago and has no listener now
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QCOMPARE(URLDownloadToFile(QStringLiteral("http://127.0.0.1:%1/x").arg(port), local(QStringLiteral("r"))),
                 HttpErr::CannotConnect);
    }

    void cancel()
    {
        // The flag already holds -1 when the call starts, and the stalled URL would otherwise
        // never finish.
        qint16 cancel = -1;
        QCOMPARE(URLDownloadToFile(url(QStringLiteral("__stall/dload/qvp000123.dat")), local(QStringLiteral("c")),
                                   &cancel),
                 HttpErr::Aborted);
        QVERIFY(!QFile::exists(local(QStringLiteral("c"))));
    }

    void badInput()
    {
        QCOMPARE(URLDownloadToFile(QStringLiteral("not a url"), local(QStringLiteral("b"))), HttpErr::NotFound);
        // The folder does not exist, so the body cannot be written and WriteFault is expected
        // rather than a network error.
        QCOMPARE(URLDownloadToFile(url(QStringLiteral("dload/empty.mdb")), m_dir.path() + QStringLiteral("/no/such/dir/f")),
                 HttpErr::WriteFault);
    }
};

QTEST_GUILESS_MAIN(TstHttpDownload)
#include "tst_httpdownload.moc"
