// The update check and the installation end to end over encrypted sessions: "qvn 1"
// fetches a signed updater and then the signed manifest and the list over HTTPS, uploads its report over
// FTPS, and "qvn 2" installs the files the list names over FTPS, with qvn.conf's
// [security] ftps=required, ca_file and [http] scheme=https. The same installation
// against a server whose certificate it cannot verify fetches nothing.
#include "platform/config/config.h"
#include "platform/os/settingsstore.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/signedupdate.h"
#include "support/testca.h"
#include "support/updatesites.h"
#include "lists/sites.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

class TstSecureUpdate : public QObject
{
    Q_OBJECT
    TestCa ca;
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY2(ca.make(), qPrintable(ca.error()));
        QVERIFY(dir.isValid());
    }

    void endToEnd_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addRow("verified") << "good";
        QTest::addRow("certificate for another name") << "wrong";
    }
    void endToEnd()
    {
        QFETCH(QString, cert);
        const bool trusted = cert == u"good";
        UpdateSites::Options options;
        options.tlsCert = ca.pair(cert).cert;
        options.tlsKey = ca.pair(cert).key;
        UpdateSites sites(options);
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const QByteArray a = patternBytes(300000, 1), b = patternBytes(5000, 2);
        Sandbox sb;
        SignedUpdate update;
        QVERIFY2(update.prepare(sites, sb, dir.filePath(QStringLiteral("keys-") + cert), a, b,
                                QStringLiteral("ftps=required\nca_file=%1\n[http]\nscheme=https\n").arg(ca.caFile())),
                 qPrintable(update.error()));

        auto r = sb.run({QStringLiteral("1")});
        // A check that reached no site is a failed run (status 4).
        QVERIFY2(r.finished && r.exitCode == (trusted ? 0 : 4), qPrintable(r.out + r.err));
        if (!trusted) {
            // Every login fails on the certificate and nothing is fetched in clear.
            QVERIFY2(r.out.contains(QStringLiteral("11115 TLS ｴﾗｰ: 証明書を確認できません")), qPrintable(r.out));
            QVERIFY2(!r.out.contains(QStringLiteral("331 ")), qPrintable(r.out));
            QVERIFY(!QFile::exists(sb.sys() + QStringLiteral("/qvn_update.exe")));
            QVERIFY(!QFile::exists(sb.dload() + QStringLiteral("/000123.mdb")));
            return;
        }
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload"), QStringLiteral("9"));
        QVERIFY2(r.out.contains(QStringLiteral("234 AUTH TLS successful.")), qPrintable(r.out));
        QCOMPARE(readFile(sb.sys() + QStringLiteral("/qvn_update.exe")), QByteArray("the new updater"));

        // The program is now the published version's; the next check fetches the list.
        sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
        QVERIFY2(update.publish(sites), qPrintable(update.error()));
        r = sb.run({QStringLiteral("1")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload"), QStringLiteral("1"));
        QVERIFY2(r.out.contains(QStringLiteral("0 https://127.0.0.1/dload/000123.manifest.sigからダウンロード成功")),
                 qPrintable(r.out));
        QVERIFY(QFile::exists(sb.dload() + QStringLiteral("/000123.mdb")));

        r = sb.run({QStringLiteral("2")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("DL終了")), qPrintable(r.out));
        QCOMPARE(readFile(sb.dload() + QStringLiteral("/data/a.txt")), a);
        QCOMPARE(readFile(sb.dload() + QStringLiteral("/data/b.txt")), b);
    }
};

QTEST_GUILESS_MAIN(TstSecureUpdate)
#include "tst_secureupdate.moc"
