// qvn.conf's [inhouse] update_info_db and master_db: a file path or a PostgreSQL URL; a
// URL with a password in it is a bad qvn.conf that names the key, masks the password and
// says where passwords go; the qvn process refuses to start on it.
#include "platform/config/config.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

class TstInhouseConfig : public QObject
{
    Q_OBJECT

private slots:
    void targets_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("target");  // "" for a bad value; "@/x" is x under the program folder
        QTest::addColumn<QString>("message"); // what the error says, for a bad value
        const QString pw = QStringLiteral("~/.pgpass、PGPASSFILE または PGPASSWORD");
        QTest::addRow("absolute-file") << "/srv/inhouse/更新情報.MDB" << "/srv/inhouse/更新情報.MDB" << "";
        QTest::addRow("relative-file") << "db/info.MDB" << "@/db/info.MDB" << "";
        QTest::addRow("url") << "postgresql://qvn@db.example:5433/inhouse" << "postgresql://qvn@db.example:5433/inhouse"
                             << "";
        QTest::addRow("url-socket") << "postgresql:///inhouse?host=/run/postgresql"
                                    << "postgresql:///inhouse?host=/run/postgresql" << "";
        // One rule with the engine and qvn-admin: postgres:// too, the scheme in any case.
        QTest::addRow("url-postgres") << "postgres://qvn@db.example/inhouse" << "postgres://qvn@db.example/inhouse"
                                      << "";
        QTest::addRow("url-scheme-case") << "PostgreSQL://qvn@db.example/inhouse"
                                         << "PostgreSQL://qvn@db.example/inhouse" << "";
        QTest::addRow("url-postgres-password") << "postgres://qvn:s3cret@db.example/inhouse" << "" << pw;
        QTest::addRow("url-password") << "postgresql://qvn:s3cret@db.example/inhouse" << "" << pw;
        QTest::addRow("url-empty-password") << "postgresql://qvn:@db.example/inhouse" << "" << pw;
        QTest::addRow("url-password-parameter") << "postgresql://qvn@db.example/inhouse?password=s3cret" << "" << pw;
        QTest::addRow("url-no-database") << "postgresql://qvn@db.example/" << "" << "データベース名";
        QTest::addRow("other-engine") << "mysql://qvn@db.example/inhouse" << "" << "postgresql://";
        QTest::addRow("empty") << "" << "" << "空";
    }
    void targets()
    {
        QFETCH(QString, line);
        QFETCH(QString, target);
        QFETCH(QString, message);
        QTemporaryDir dir;
        for (const QString key : {"update_info_db", "master_db"}) {
            const QString path = dir.filePath(QStringLiteral("qvn.conf"));
            QVERIFY(writeFile(path, (QStringLiteral("[inhouse]\nserver=/srv/inhouse\n") + key + u'=' + line + u'\n').toUtf8()));
            QString error;
            const auto c = QvnConfig::load(path, &error);
            if (target.isEmpty()) {
                QVERIFY2(!c, qPrintable(key));
                QVERIFY2(error.contains(QStringLiteral("[inhouse] ") + key), qPrintable(error));
                QVERIFY2(error.contains(message), qPrintable(error));
                QVERIFY2(!error.contains(QStringLiteral("s3cret")), qPrintable(error));
                continue;
            }
            QVERIFY2(c, qPrintable(error));
            const QString want = target.startsWith(u'@') ? dir.path() + target.mid(1) : target;
            QCOMPARE(key == u"update_info_db" ? c->updateInfoDb : c->masterDb, want);
            QCOMPARE(key == u"update_info_db" ? c->masterDb : c->updateInfoDb, QString());
            QCOMPARE(c->inhouseServer, QStringLiteral("/srv/inhouse"));
        }
    }

    // The program itself refuses to start with a password in qvn.conf, and says why.
    void processRefusesPassword()
    {
        Sandbox sb;
        QVERIFY(sb.isValid());
        sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("レジストリ=T")});
        sb.writeSysFile(QStringLiteral("qvn.conf"),
                        "[ui]\nmode=console\n[inhouse]\nupdate_info_db=postgresql://qvn:s3cret@127.0.0.1/inhouse\n");
        const auto r = sb.run({QStringLiteral("3")});
        QVERIFY(r.finished);
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.err.contains(QStringLiteral("[inhouse] update_info_db")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("PGPASSWORD")), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("s3cret")), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TstInhouseConfig)
#include "tst_inhouseconfig.moc"
