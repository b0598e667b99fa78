// The update check and the installation end to end over encrypted sessions: "qvn 1"
// fetches a signed updater and then the signed list over HTTPS, uploads its report over
// FTPS, and "qvn 2" installs the files the list names over FTPS, with qvn.conf's
// [security] ftps=required, ca_file and [http] scheme=https. The same installation
// against a server whose certificate it cannot verify fetches nothing.
#include "authoring/listmanifest.h"
#include "platform/config.h"
#include "platform/settingsstore.h"
#include "support/adminprocess.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/testca.h"
#include "support/updatesites.h"
#include "update/sites.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

constexpr quint8 kKeyB = 0x3C;

ManifestRow fileRow(const QString &name, qint32 size)
{
    return ManifestRow{0, MakeConnectionText(QStringLiteral("127.0.0.1"), QStringLiteral("jx-isv01"),
                                             QStringLiteral("47qhn615wz")),
                       QStringLiteral("/www/files/"), QString(), QStringLiteral("data\\"), name,
                       QDateTime(QDate(2026, 12, 1), QTime(9, 0)), size};
}

}  // namespace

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
        const QString keys = dir.filePath(QStringLiteral("keys-") + cert);
        const AdminRun made = runAdmin({"keygen", keys});
        QCOMPARE(made.code, 0);
        const QString publicText = made.out.trimmed().split(u'\n').last();
        const QString pem = keys + QStringLiteral("/qvn-signing-key.pem");

        UpdateSites::Options options;
        options.tlsCert = ca.pair(cert).cert;
        options.tlsKey = ca.pair(cert).key;
        UpdateSites sites(options);
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const QByteArray a = patternBytes(300000, 1), b = patternBytes(5000, 2);
        sites.ftp(1).writeFile(QStringLiteral("www/files/a.txt"), a);
        sites.ftp(1).writeFile(QStringLiteral("www/files/b.txt"), b);
        const QString list = sites.ftp(1).path("www/dload/000123.mdb");
        QDir().mkpath(sites.ftp(1).path("www/dload"));
        WriteListDatabase({fileRow("a.txt", a.size()), fileRow("b.txt", b.size())}, QvnConfig{}.keyA, kKeyB, list,
                          true);
        const QString updaterOnSite = sites.ftp(1).path("www/qvn_update.exe");
        writeFile(updaterOnSite, "the new updater");
        for (const QString &f : {list, updaterOnSite})
            QCOMPARE(runAdmin({"sign", "--key", pem, f}).code, 0);
        sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.2\r\n");

        Sandbox sb;
        sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("暗号１=3C"), QStringLiteral("レジストリ=P")});
        sb.writeSysFile(QStringLiteral("qvp000123.dat"), "customer data");
        sb.writeSysFile(QStringLiteral("qvn.conf"),
                        QStringLiteral("[sites]\nhost1=%1\nhost2=%2\n[ports]\nftp=%3\nhttp=%4\n[ui]\nmode=console\n"
                                       "[system]\nshutdown_command=/bin/true\n[security]\nupdater_key=%5\n"
                                       "ftps=required\nca_file=%6\n[http]\nscheme=https\n")
                            .arg(UpdateSites::host1(), UpdateSites::host2())
                            .arg(sites.ftpPort())
                            .arg(sites.httpPort())
                            .arg(publicText, ca.caFile())
                            .toUtf8());
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
        qputenv("XDG_CONFIG_HOME", sb.configHome().toLocal8Bit());
        SaveSetting(QStringLiteral("Pqv"), "setup", "path", sb.base());
        SaveSetting(QStringLiteral("Pqv"), "INI", "DLメンテナンスのUpLoad", "01");
        SaveSetting(QStringLiteral("Pqv"), "mainte", "mainte.flg", "00");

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
        r = sb.run({QStringLiteral("1")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload"), QStringLiteral("1"));
        QVERIFY2(r.out.contains(QStringLiteral("0 https://127.0.0.1/dload/000123.mdb.sigからダウンロード成功")),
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
