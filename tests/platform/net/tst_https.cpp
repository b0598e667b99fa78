// The update check's URL downloads over HTTPS, against a local HTTPS server started here
// with certificates from a test CA: a good one, an expired one, one for another host
// name, a self-signed one; and the scheme setting that chooses HTTPS for a site.
#include "platform/config/config.h"
#include "platform/net/httpdownload.h"
#include "support/files.h"
#include "support/serverprocess.h"
#include "support/testca.h"
#include "lists/sites.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace qvn;
using namespace qvn::test;

class TstHttps : public QObject
{
    Q_OBJECT
    TestCa ca;
    QTemporaryDir dir;
    QByteArray body;
    QString root() const { return dir.filePath(QStringLiteral("www")); }
    QString local(const QString &name) const { return dir.filePath(QStringLiteral("local/") + name); }

private slots:
    void initTestCase()
    {
        QVERIFY2(ca.make(), qPrintable(ca.error()));
        QVERIFY(dir.isValid());
        QDir().mkpath(root() + QStringLiteral("/dload"));
        QDir().mkpath(dir.filePath(QStringLiteral("local")));
        body = QByteArray(2 * 1024 * 1024 + 5, Qt::Uninitialized);
        for (int i = 0; i < body.size(); ++i)
            body[i] = char(i * 131 % 251);
        QVERIFY(writeFile(root() + QStringLiteral("/dload/qvp000123.dat"), body));
    }

    void certificates_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<bool>("withCa");
        QTest::addColumn<QString>("host");  // as the URL names the server
        QTest::addColumn<qint32>("result");
        QTest::addRow("good") << "good" << true << "127.0.0.1" << 0;
        QTest::addRow("good, by name") << "good" << true << "localhost" << 0;
        QTest::addRow("good, CA not configured") << "good" << false << "127.0.0.1" << HttpErr::SecurityProblem;
        QTest::addRow("expired") << "expired" << true << "127.0.0.1" << HttpErr::SecurityProblem;
        QTest::addRow("wrong host name") << "wrong" << true << "127.0.0.1" << HttpErr::SecurityProblem;
        QTest::addRow("self-signed") << "self" << true << "127.0.0.1" << HttpErr::SecurityProblem;
    }
    void certificates()
    {
        QFETCH(QString, cert);
        QFETCH(bool, withCa);
        QFETCH(QString, host);
        QFETCH(qint32, result);
        const TestCa::Pair pair = ca.pair(cert);
        ServerProcess server(QStringLiteral("httpd.py"),
                             {QStringLiteral("--root"), root(), QStringLiteral("--log"),
                              dir.filePath(QStringLiteral("requests.log")), QStringLiteral("--tls"),
                              pair.cert + u':' + pair.key});
        QVERIFY2(server.isRunning(), qPrintable(server.errorText()));
        const QString target = local(QString(QTest::currentDataTag()).replace(u' ', u'_'));
        // An older file of that name stays as it was when the fetch fails.
        QVERIFY(writeFile(target, "older"));
        const QString url = QStringLiteral("https://%1/dload/qvp000123.dat").arg(host);
        QCOMPARE(URLDownloadToFile(url, target, nullptr, 20000, server.port(), {}, withCa ? ca.caFile() : QString()),
                 result);
        QCOMPARE(readFile(target), result == 0 ? body : QByteArray("older"));
    }

    // A body without a length ends where the connection ends. Over TLS only close_notify
    // tells that end from a cut in the path (a reset, a middlebox dropping the rest), and
    // the HTTP stack does not report it: such a body is a failed download (also a whole
    // one) and the older file stays. A chunked body carries its own end and is taken.
    void bodyWithoutLength_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint32>("result");
        QTest::addRow("cut, no close_notify") << "__cut" << HttpErr::DownloadFailure;
        QTest::addRow("whole, close_notify") << "__whole" << HttpErr::DownloadFailure;
        QTest::addRow("chunked") << "__chunked" << 0;
    }
    void bodyWithoutLength()
    {
        QFETCH(QString, fault);
        QFETCH(qint32, result);
        const TestCa::Pair pair = ca.pair(QStringLiteral("good"));
        ServerProcess server(QStringLiteral("httpd.py"),
                             {QStringLiteral("--root"), root(), QStringLiteral("--log"),
                              dir.filePath(QStringLiteral("requests.log")), QStringLiteral("--tls"),
                              pair.cert + u':' + pair.key});
        QVERIFY2(server.isRunning(), qPrintable(server.errorText()));
        const QString target = local(fault);
        QVERIFY(writeFile(target, "older"));
        const QString url = QStringLiteral("https://127.0.0.1/%1/dload/qvp000123.dat").arg(fault);
        QCOMPARE(URLDownloadToFile(url, target, nullptr, 20000, server.port(), {}, ca.caFile()), result);
        QCOMPARE(readFile(target), result == 0 ? body : QByteArray("older"));
    }

    // [http] scheme chooses the URL's scheme, and with https the port defaults to 443.
    void schemeSetting_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::addRow("default") << QByteArray() << "http://h.example/www/dload/f" << 80;
        QTest::addRow("http") << QByteArray("[http]\nscheme=http\n") << "http://h.example/www/dload/f" << 80;
        QTest::addRow("https") << QByteArray("[http]\nscheme=HTTPS\n") << "https://h.example/www/dload/f" << 443;
        QTest::addRow("https, own port") << QByteArray("[ports]\nhttp=8443\n[http]\nscheme=https\n")
                                         << "https://h.example/www/dload/f" << 8443;
    }
    void schemeSetting()
    {
        QFETCH(QByteArray, conf);
        QFETCH(QString, url);
        QFETCH(int, port);
        const QString path = dir.filePath(QStringLiteral("scheme.conf"));
        QVERIFY(writeFile(path, conf));
        QString error;
        const auto c = QvnConfig::load(path, &error);
        QVERIFY2(c, qPrintable(error));
        QCOMPARE(SiteUrl(*c, QStringLiteral("h.example"), QStringLiteral("www/dload/f")), url);
        QCOMPARE(int(c->httpPort), port);
    }
};

QTEST_GUILESS_MAIN(TstHttps)
#include "tst_https.moc"
