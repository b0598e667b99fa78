// The upload of the customer's list copies to rental host 1, against pyftpdlib.
#include "common/installation.h"
#include "install/uploadlistcopies.h"
#include "platform/config/config.h"
#include "platform/os/settingsstore.h"
#include "support/files.h"
#include "support/ftpwindow.h"
#include "support/installfixture.h"
#include "support/pyftpserver.h"
#include "support/scripteddialogs.h"
#include "lists/sites.h"

#include <QFileInfo>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

// Login arguments for the pyftpdlib server that most cases share; the no-login case builds its own
// list with a different password so that login fails.
const QStringList kRental1{QStringLiteral("--user"), QStringLiteral("jx-isv01"), QStringLiteral("--password"),
                           QStringLiteral("47qhn615wz")};
// The line the log must end with when a store is refused: the upload stops at /www/000123.mdb.
const QString kFailed = QStringLiteral("UL中断: /www/000123.mdbのｱｯﾌﾟﾛｰﾄﾞに失敗したため中断しました");
// Start of the size-mismatch line; refusedStores expects it to be followed by the local size and
// the uploaded size, for example 1234 and then 0.
const QString kMismatch = QStringLiteral("JXｻｰﾊﾞｰ上のﾌｧｲﾙｻｲｽﾞとｱｯﾌﾟﾛｰﾄﾞしたｻｲｽﾞが違います。JXｻｰﾊﾞｰ");

// Writes the minimum line speed that the check before the upload compares against: "0" for the
// cases meant to pass, "1000000" to force the slow-line failure.
void settings(const InstallFixture &fx, const QString &minimumSpeed)
{
    SaveSetting(fx.inst.SettingsApp(), "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度", minimumSpeed);
}

}  // namespace

class TstUploadListCopies : public QObject
{
    Q_OBJECT

private slots:
    // Each row says which local copy exists, the one in the download folder or the one in the
    // setup folder, so all four combinations are run.
    void copies_data()
    {
        QTest::addColumn<bool>("dloadCopy");
        QTest::addColumn<bool>("baseCopy");
        QTest::addRow("none") << false << false;
        QTest::addRow("both") << true << true;
        QTest::addRow("base-only") << false << true;
        QTest::addRow("dload-only") << true << false;
    }
    // Each copy that exists is stored under its own prefix: the download-folder copy as
    // www/dload_000123.mdb and the setup copy as www/qv_000123.mdb. A missing copy leaves no
    // remote file. Even with no copies the run ends with UL終了, no dialog is shown and the line
    // count stays the same.
    void copies()
    {
        QFETCH(bool, dloadCopy);
        QFETCH(bool, baseCopy);
        InstallFixture fx;
        settings(fx, QStringLiteral("0"));
        PyFtpServer server(kRental1);
        // The line check reads www/itest.txt. Without it the check fails with measured speed -550,
        // as the no-test-file case shows.
        server.writeFile("www/itest.txt", patternBytes(3000));
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QByteArray dl = patternBytes(40000, 1), qv = patternBytes(50000, 2);
        if (dloadCopy)
            writeFile(fx.dload() + "000123.mdb", dl);
        if (baseCopy)
            writeFile(fx.setup() + "/000123.mdb", qv);
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        UploadListCopies(fx.inst, fw.w);
        // After the upload the installation is left pointing at site 1.
        QCOMPARE(fx.inst.SiteIndex, qint16(1));
        QCOMPARE(QFileInfo::exists(server.path("www/dload_000123.mdb")), dloadCopy);
        if (dloadCopy)
            QCOMPARE(server.readFile("www/dload_000123.mdb"), dl);
        QCOMPARE(QFileInfo::exists(server.path("www/qv_000123.mdb")), baseCopy);
        if (baseCopy)
            QCOMPARE(server.readFile("www/qv_000123.mdb"), qv);
        const QString log = fw.w.txtLog();
        QVERIFY2(log.endsWith(QStringLiteral("UL終了 ")), qPrintable(log.right(200)));
        QVERIFY(!log.contains(kMismatch));
        QCOMPARE(log.count(QStringLiteral("接続中です｡")), 2);  // the check, then the upload
        QVERIFY(dialogs.boxes.isEmpty());
        // Besides the window log, the end line is also written, with CRLF, to the download log
        // under AppPath.
        QVERIFY(InstallFixture::downloadLog(fx.inst.AppPath + "/").contains(QStringLiteral("UL終了 \r\n")));
    }

    // A store the server refuses: the failure line, and the size difference of every
    // copy that was refused (the server holds nothing, so it reports size 0).
    void refusedStores()
    {
        InstallFixture fx;
        settings(fx, QStringLiteral("0"));
        // --reply makes the server answer 553 to every STOR, so neither copy reaches the server.
        PyFtpServer server(kRental1 + QStringList{"--reply", "STOR=553 Not allowed."});
        server.writeFile("www/itest.txt", patternBytes(3000));
        QVERIFY2(server.start(), qPrintable(server.error()));
        writeFile(fx.dload() + "000123.mdb", patternBytes(1234));
        writeFile(fx.setup() + "/000123.mdb", patternBytes(4321));
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        UploadListCopies(fx.inst, fw.w);
        const QString log = fw.w.txtLog();
        QVERIFY2(log.endsWith(kFailed), qPrintable(log.right(300)));
        QVERIFY(log.contains(QStringLiteral("\r\n") + kMismatch + QStringLiteral("1234ｱｯﾌﾟﾛｰﾄﾞｻｲｽﾞ0")));
        // The 4321-byte copy's mismatch line is followed by more text, since kFailed ends the log.
        // The failure is reported only in the log, never in a box.
        QVERIFY(log.contains(QStringLiteral("\r\n") + kMismatch + QStringLiteral("4321ｱｯﾌﾟﾛｰﾄﾞｻｲｽﾞ0\r\n")));
        QVERIFY(dialogs.boxes.isEmpty());
    }

    // The line check fails: its box, then the program ends; nothing is stored.
    void failedCheck_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("box");
        // A wrong password makes login fail, and the box reports that there is no internet
        // environment.
        QTest::addRow("no-login") << QStringList{"--user", "jx-isv01", "--password", "other"}
                                  << QStringList{"www/itest.txt"} << "0"
                                  << "インターネット環境がありません。処理を中止します。";
        // If allteishi.txt is on the server and cannot be removed automatically, the check stops.
        QTest::addRow("stop-flag") << kRental1 << QStringList{"www/itest.txt", "www/allteishi.txt"} << "0"
                                   << "サイトにallteishi.txtがあり自動で削除できませんでした。調査が必要です。";
        // With no itest.txt the measured speed is reported as -550. That is below even a minimum
        // of 0, so the check fails.
        QTest::addRow("no-test-file") << kRental1 << QStringList{} << "0"
                                      << "回線速度が不十分です。処理を中止します。測定速度：-550最低速度：0";
        // The throttle limits the server to 20000, while the minimum is 1000000, so the measured
        // speed cannot reach it.
        QTest::addRow("slow-line") << kRental1 + QStringList{"--throttle", "20000"} << QStringList{"www/itest.txt"}
                                   << "1000000" << "回線速度が不十分です。処理を中止します。測定速度：";
    }
    void failedCheck()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, files);
        QFETCH(QString, minimum);
        QFETCH(QString, box);
        InstallFixture fx;
        settings(fx, minimum);
        PyFtpServer server(args);
        for (const QString &f : files)
            server.writeFile(f, patternBytes(60000));  // about three seconds at the throttled rate
        QVERIFY2(server.start(), qPrintable(server.error()));
        writeFile(fx.dload() + "000123.mdb", patternBytes(100));
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        // After the box the check ends the program by throwing EndProgram, so UploadListCopies
        // never returns normally.
        QVERIFY_THROWS_EXCEPTION(EndProgram, UploadListCopies(fx.inst, fw.w));
        QCOMPARE(dialogs.boxes.size(), 1);
        QVERIFY2(dialogs.boxes[0].text.startsWith(box), qPrintable(dialogs.boxes[0].text));
        QCOMPARE(dialogs.boxes[0].buttons, Dialogs::Buttons::Ok);
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Qvn"));
        QVERIFY(!QFileInfo::exists(server.path("www/dload_000123.mdb")));
        // In the slow-line case the box also ends with the configured minimum.
        if (minimum == u"1000000")
            QVERIFY(dialogs.boxes[0].text.endsWith(QStringLiteral("最低速度：1000000")));
    }
};

QTEST_GUILESS_MAIN(TstUploadListCopies)
#include "tst_uploadlistcopies.moc"
