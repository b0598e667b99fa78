// The exit status a scheduler reads from an unattended run (console mode): 0 when the
// run did its task (or a stop flag told it not to), 4 when it went to its end but
// failed at its task, 3 when it could not go on.
#include "platform/os/settingsstore.h"
#include "support/installfixture.h"
#include "support/pyftpserver.h"
#include "support/sandbox.h"
#include "support/updatesites.h"

#include <QFile>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

// Application name that setting() passes to SaveSetting.
const QString kApp = QStringLiteral("Pqv");

// One value per data row, carried as an int in the setup column and cast back in each test to pick
// which fault to set up.
enum class Setup {
    CheckDone,
    CheckStopFlag,
    CheckLoginsRefused,
    CheckLineTooSlow,
    InstallDone,
    InstallFileMissing,
    InstallUploadRefused,
};

// Writes the settings of the sandbox's user.
void setting(const Sandbox &sb, const char *section, const char *key, const QString &value)
{
    // XDG_CONFIG_HOME points at the sandbox's config folder only for the SaveSetting call, so the
    // value lands in the sandbox user's settings; it is then put back for the test process.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", sb.configHome().toLocal8Bit());
    SaveSetting(kApp, QString::fromUtf8(section), QString::fromUtf8(key), value);
    qputenv("XDG_CONFIG_HOME", saved);
}

// Writes the qvn.conf that both tests share: the update-site hosts, the given FTP and HTTP ports,
// console mode, and /bin/true as the shutdown command.
void writeConf(const Sandbox &sb, quint16 ftpPort, quint16 httpPort)
{
    sb.writeSysFile(QStringLiteral("qvn.conf"),
                    QStringLiteral("[sites]\nhost1=%1\nhost2=%2\n[ports]\nftp=%3\nhttp=%4\n[ui]\nmode=console\n"
                                   "[system]\nshutdown_command=/bin/true\n")
                        .arg(UpdateSites::host1(), UpdateSites::host2())
                        .arg(ftpPort)
                        .arg(httpPort)
                        .toUtf8());
}

}  // namespace

class TstExitStatus : public QObject
{
    Q_OBJECT
private slots:
    void updateCheck_data();
    void updateCheck();
    void installation_data();
    void installation();
};

void TstExitStatus::updateCheck_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("status");
    QTest::addRow("done") << int(Setup::CheckDone) << 0;
    QTest::addRow("stop-flag-is-no-failure") << int(Setup::CheckStopFlag) << 0;
    QTest::addRow("logins-refused") << int(Setup::CheckLoginsRefused) << 4;
    QTest::addRow("line-too-slow") << int(Setup::CheckLineTooSlow) << 4;
}

void TstExitStatus::updateCheck()
{
    QFETCH(int, setup);
    const auto s = Setup(setup);
    UpdateSites::Options options;
    // Only the logins-refused row has the sites turn logins away.
    options.acceptLogins = s != Setup::CheckLoginsRefused;
    UpdateSites sites(options);
    QVERIFY2(sites.start(), qPrintable(sites.error()));
    for (int h = 1; h <= 2; ++h) {
        sites.ftp(h).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
        sites.ftp(h).writeFile(QStringLiteral("www/dload/qvp000123.dat"), "customer data");
    }
    sites.ftp(2).writeFile(QStringLiteral("apps/itest.txt"), "[mainte]\r\n");
    // Only the stop-flag row gets the empty allteishi.txt on host 1, and that row still expects
    // status 0.
    if (s == Setup::CheckStopFlag)
        sites.ftp(1).writeFile(QStringLiteral("www/allteishi.txt"), "");
    Sandbox sb;
    // Program 123 in qv.ini goes with the data file qvp000123.dat, which is the number padded to
    // six digits.
    sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("暗号１=3C"), QStringLiteral("レジストリ=P")});
    sb.writeSysFile(QStringLiteral("qvp000123.dat"), "old customer data");
    writeConf(sb, sites.ftpPort(), sites.httpPort());
    if (s == Setup::CheckLineTooSlow)
        setting(sb, "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度", QStringLiteral("2147483647"));
    const auto r = sb.run({QStringLiteral("7")});
    // Checked first, because an exit code means nothing if the process did not finish.
    QVERIFY(r.finished);
    QTEST(r.exitCode, "status");
}

void TstExitStatus::installation_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");
    QTest::addRow("done") << int(Setup::InstallDone) << 0 << QStringLiteral("DL終了");
    QTest::addRow("file-missing") << int(Setup::InstallFileMissing) << 4 << QStringLiteral("DL中断: ");
    QTest::addRow("list-copy-upload-refused") << int(Setup::InstallUploadRefused) << 4 << QStringLiteral("UL中断: ");
}

void TstExitStatus::installation()
{
    QFETCH(int, setup);
    QFETCH(QString, outcome);
    const auto s = Setup(setup);
    QStringList args{QStringLiteral("--account"), QStringLiteral("jx-isv01:47qhn615wz")};
    // A reply of 553 to STOR makes the server refuse every upload, so only this row's list-copy
    // upload fails.
    if (s == Setup::InstallUploadRefused)
        args << QStringLiteral("--reply") << QStringLiteral("STOR=553 Not allowed.");
    PyFtpServer server(args);
    // The file-missing row leaves www/a.dat out; the other rows get 1000 bytes, the size given in
    // the list below.
    if (s != Setup::InstallFileMissing)
        server.writeFile(QStringLiteral("www/a.dat"), patternBytes(1000));
    server.writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\n");
    QVERIFY2(server.start(), qPrintable(server.error()));

    // The list the installation walks, made by the in-process fixture and put in place.
    InstallFixture fx;
    QVERIFY(fx.isValid());
    // One list row: a connection to the local server with its user and password, remote folder
    // www/, and file a.dat of 1000 bytes.
    fx.writeList({{InstallFixture::connection(QStringLiteral("127.0.0.1"), QString::fromLatin1(PyFtpServer::kUser),
                                              QString::fromLatin1(PyFtpServer::kPassword)),
                   "www/", "", "a.dat", "", 1000}});
    Sandbox sb;
    sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("暗号１=3C"), QStringLiteral("レジストリ=P")});
    sb.writeSysFile(QStringLiteral("qvp000123.dat"), "customer data");
    writeConf(sb, server.port(), 1);
    // The list goes into the download folder named after the program number padded to six digits,
    // 000123.mdb.
    QVERIFY(QFile::copy(fx.listPath(), sb.dload() + QStringLiteral("/000123.mdb")));
    setting(sb, "setup", "path", sb.base());
    // Upload the list copies only where the case needs it; ask nothing; no follow-up step.
    setting(sb, "INI", "DLメンテナンスのUpLoad", s == Setup::InstallUploadRefused ? QStringLiteral("11") : QStringLiteral("01"));
    setting(sb, "mainte", "mainte.flg", QStringLiteral("00"));
    const auto r = sb.run({QStringLiteral("2")});
    QVERIFY(r.finished);
    // Each outcome is matched as a substring of stdout; the two failure outcomes stop at ": ", so
    // any reason after it still matches.
    QVERIFY2(r.out.contains(outcome), qPrintable(r.out));
    QTEST(r.exitCode, "status");
}

QTEST_GUILESS_MAIN(TstExitStatus)
#include "tst_exitstatus.moc"
