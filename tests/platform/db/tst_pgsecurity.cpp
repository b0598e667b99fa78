// What a database target gives away and to whom: a URL's password never shows in a
// message; a PostgreSQL server that is not on this machine must prove who it is with a
// certificate (sslmode=verify-full) unless the URL says otherwise, tried against a real
// server with TLS on a second loopback address and a CA the test makes; the database
// files the layer creates are readable by their owner only.
#include "platform/db/database.h"
#include "platform/db/databaseurl.h"
#include "support/pgserver.h"
#include "support/testca.h"
#include "lists/listdb.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace qvn;
using qvn::test::PgServer;
using qvn::test::TestCa;

class TstPgSecurity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The rule under test is the default: no sslmode or root certificate from outside.
        qunsetenv("PGSSLMODE");
        qunsetenv("PGSSLROOTCERT");
        qunsetenv("PGHOST");
        qunsetenv("PGHOSTADDR");
    }

    void shownTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        QTest::addRow("file") << "/srv/jx/info.MDB" << "/srv/jx/info.MDB";
        QTest::addRow("plain") << "postgresql://qvn@db.example:5433/inhouse?sslmode=verify-full"
                               << "postgresql://qvn@db.example:5433/inhouse?sslmode=verify-full";
        QTest::addRow("user-password") << "postgresql://qvn:s3cret@db.example/inhouse"
                                       << "postgresql://qvn:***@db.example/inhouse";
        QTest::addRow("parameter") << "postgres://qvn@db.example/inhouse?sslmode=require&password=s3cret&x=1"
                                   << "postgres://qvn@db.example/inhouse?sslmode=require&password=***&x=1";
        QTest::addRow("encoded-name") << "postgresql://qvn@db.example/inhouse?%70assword=s3cret"
                                      << "postgresql://qvn@db.example/inhouse?password=***";
        QTest::addRow("capitals") << "postgresql://qvn@db.example/inhouse?PassWord=s3cret"
                                  << "postgresql://qvn@db.example/inhouse?password=***";
        QTest::addRow("encoded-separator") << "postgresql://qvn@db.example/inhouse?%70assword%3Ds3cret"
                                           << "postgresql://qvn@db.example/inhouse?password=***";
        QTest::addRow("fragment") << "postgresql://qvn@db.example/inhouse#s3cret"
                                  << "postgresql://qvn@db.example/inhouse";
    }
    void shownTarget()
    {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        QCOMPARE(shownDatabaseTarget(target), shown);
        // Every URL with a password is also refused by the one reading rule.
        if (target.contains(QLatin1String("s3cret")) && !target.contains(u'#'))
            QCOMPARE(parseDatabaseUrl(target).problem, DatabaseUrl::Problem::Password);
    }

    void defaultSslMode_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("hostaddr");
        QTest::addColumn<QString>("mode");
        const QString verify = QStringLiteral("verify-full");
        QTest::addRow("socket-default") << "" << "" << "";
        QTest::addRow("socket-folder") << "/run/postgresql" << "" << "";
        QTest::addRow("abstract-socket") << "@pg" << "" << "";
        QTest::addRow("localhost") << "LocalHost" << "" << "";
        QTest::addRow("127.0.0.1") << "127.0.0.1" << "" << "";
        QTest::addRow("::1") << "::1" << "" << "";
        QTest::addRow("name") << "db.example" << "" << verify;
        QTest::addRow("address") << "192.0.2.7" << "" << verify;
        QTest::addRow("other-loopback") << "127.0.0.2" << "" << verify;
        QTest::addRow("name-local-address") << "db.example" << "127.0.0.1" << "";
        QTest::addRow("local-name-remote-address") << "localhost" << "192.0.2.7" << verify;
        QTest::addRow("socket-remote-address") << "/run/postgresql" << "192.0.2.7" << verify;
    }
    void defaultSslMode()
    {
        QFETCH(QString, host);
        QFETCH(QString, hostaddr);
        QFETCH(QString, mode);
        QCOMPARE(qvn::defaultSslMode(host, hostaddr), mode);
    }

    // A server on 127.0.0.2 with TLS: a URL without sslmode connects only when the root
    // certificate it names vouches for the server's certificate and name; an sslmode the
    // URL names is used as it is.
    void serverElsewhere_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("parameters");  // %CA%: the test CA; %OTHER%: another CA
        QTest::addColumn<bool>("connects");
        QTest::addColumn<bool>("encrypted");
        QTest::addRow("no-root-certificate") << "127.0.0.2" << "" << false << false;
        QTest::addRow("other-ca") << "127.0.0.2" << "sslrootcert=%OTHER%" << false << false;
        QTest::addRow("right-ca") << "127.0.0.2" << "sslrootcert=%CA%" << true << true;
        QTest::addRow("right-ca-wrong-name") << "elsewhere.invalid" << "hostaddr=127.0.0.2&sslrootcert=%CA%" << false
                                             << false;
        QTest::addRow("explicit-disable") << "127.0.0.2" << "sslmode=disable" << true << false;
        QTest::addRow("explicit-require") << "127.0.0.2" << "sslmode=require" << true << true;
    }
    void serverElsewhere()
    {
        QFETCH(QString, host);
        QFETCH(QString, parameters);
        QFETCH(bool, connects);
        QFETCH(bool, encrypted);
        if (!m_server) {
            QString why;
            if (!PgServer::available(&why))
                QSKIP(qPrintable(why));
            QVERIFY2(m_ca.make(), qPrintable(m_ca.error()));
            QVERIFY2(m_otherCa.make(), qPrintable(m_otherCa.error()));
            m_server = std::make_unique<PgServer>();
            QVERIFY2(m_server->startWithTls(QStringLiteral("127.0.0.2"), m_ca.good().cert, m_ca.good().key),
                     qPrintable(m_server->error()));
            QVERIFY2(!m_server->createDatabase(QStringLiteral("tls")).isEmpty(), qPrintable(m_server->error()));
        }
        QString url = m_server->tcpUrl(QStringLiteral("tls")).replace(QStringLiteral("@127.0.0.2:"), u'@' + host + u':');
        if (!parameters.isEmpty())
            url += u'?' + QString(parameters).replace(QStringLiteral("%CA%"), m_ca.caFile())
                              .replace(QStringLiteral("%OTHER%"), m_otherCa.caFile());
        try {
            auto db = Database::open(Workspace{}, url, false, true, ListConnectString());
            QVERIFY2(connects, "connected without a certificate the root certificates vouch for");
            auto rs = db->openRecordset(QStringLiteral("SELECT ssl AS s FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
            QCOMPARE(rs->field(QStringLiteral("s")).toLongLong() != 0, encrypted);
        } catch (const DbError &e) {
            QVERIFY2(!connects, qPrintable(e.message()));
            QVERIFY2(e.message().startsWith(url), qPrintable(e.message()));
        }
    }

    // A database file the layer creates is its owner's alone (the engine's journal takes
    // the same rights); one that is there already is not touched.
    void createdFilePrivate()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("new.MDB"));
        const mode_t old = ::umask(0);  // the widest the process could ask for
        std::unique_ptr<Database> db;
        try {
            db = Database::create(Workspace{}, path, ListConnectString());
        } catch (...) {
            ::umask(old);
            throw;
        }
        ::umask(old);
        CreateListTables(*db);
        db->close();
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        const QString link = dir.filePath(QStringLiteral("link.MDB"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere.MDB")), link));
        QVERIFY_THROWS_EXCEPTION(DbError, Database::create(Workspace{}, link, ListConnectString()));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere.MDB"))));
    }

private:
    std::unique_ptr<PgServer> m_server;
    TestCa m_ca, m_otherCa;
};

QTEST_GUILESS_MAIN(TstPgSecurity)
#include "tst_pgsecurity.moc"
