// The installation run against hostile sources: a server that sends more than the list
// says (without end), a LAN source without end, and LAN rows that name files outside
// their LAN root.
#include "install/installrun.h"
#include "platform/os/settingsstore.h"
#include "support/endlesssource.h"
#include "support/files.h"
#include "support/ftpwindow.h"
#include "support/installfixture.h"
#include "support/pyftpserver.h"
#include "support/scripteddialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

// The account is passed to the server at start and written into the list's connection, so the
// run's login matches.
const QString kUser = QStringLiteral("jx-isv01");
const QString kPass = QStringLiteral("47qhn615wz");
// The start of the size-mismatch log line; the tests add the sizes from the list and from the
// download after it.
const QString kSizeLine = QStringLiteral("ｴﾗｰ: ﾌｧｲﾙｻｲｽﾞが、ﾀﾞｳﾝﾛｰﾄﾞ元と先とで異なります。 (元=");

// Ends with a slash, so names can be added directly.
QString lanRoot(const InstallFixture &fx) { return fx.base() + QStringLiteral("/share/"); }

// Presses the cancel button when a run is still busy after 30 seconds, so that a
// download without a bound fails the test instead of hanging it.
void watchdog(D000F &w, bool &fired)
{
    // Parented to w, so it cannot fire after the window is gone. fired lets the test tell whether
    // the run ended on its own.
    QTimer::singleShot(30000, &w, [&w, &fired] {
        fired = true;
        w.cmdCancel_Click();
    });
}

}  // namespace

class TstInstallBounds : public QObject
{
    Q_OBJECT

private slots:
    // Each of five attempts ends one byte past the list's size; the row stays pending and
    // the copy installed before is kept.
    void ftpFileLongerThanList()
    {
        InstallFixture fx;
        fx.quietSettings();
        // The --endless argument names the file whose download does not stop at its real size.
        PyFtpServer server({"--user", kUser, "--password", kPass, "--endless", "a.dat"});
        server.writeFile("www/a.dat", patternBytes(1000, 1));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{InstallFixture::connection("127.0.0.1", kUser, kPass), "www/", "", "a.dat", "", 1000}});
        // Written before the run, so the test can check that a failed download does not replace
        // it.
        writeFile(fx.dload() + "a.dat", "installed before");
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        bool fired = false;
        watchdog(fw.w, fired);
        InstallRun(fx.inst, fw.w);
        QVERIFY(!fired);
        const QString log = fw.w.txtLog();
        // Five Retrieve lines and five mismatch lines of 1000 against 1001 show that every attempt
        // was bounded.
        QCOMPARE(log.count(QStringLiteral("Retrieve:") + fx.dload() + "a.dat"), 5);
        QCOMPARE(log.count(kSizeLine + "1000:先=1001)\r\n"), 5);
        QCOMPARE(readFile(fx.dload() + "a.dat"), QByteArray("installed before"));
        QCOMPARE(fx.readRows()[0].state, 3);
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text, FailureBox(fx.dload() + "a.dat"));
    }

    void lanSourceWithoutEnd()
    {
        InstallFixture fx;
        fx.quietSettings();
        QDir().mkpath(lanRoot(fx));
        EndlessSource source(lanRoot(fx) + "a.dat");
        QVERIFY(source.isValid());
        fx.writeList({{InstallFixture::connection("LAN", "", ""), lanRoot(fx), "", "a.dat", "", 1000}});
        FtpWindow fw(1);
        ScriptedDialogs dialogs;
        bool fired = false;
        watchdog(fw.w, fired);
        InstallRun(fx.inst, fw.w);
        QVERIFY(!fired);
        QVERIFY(fw.w.txtLog().contains(QStringLiteral("ｺﾋﾟｰｴﾗｰ: '62' コピー元が 1000 バイトを超えています。\r\n")));
        // No partial file is left behind after the copy is stopped.
        QVERIFY(!QFileInfo::exists(fx.dload() + "a.dat"));
        QCOMPARE(fx.readRows()[0].state, 3);
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text, FailureBox(fx.dload() + "a.dat"));
    }

    // The LAN root is <base>/share/; <base>/outside/secret.dat must never be copied.
    void lanSourceConfined_data()
    {
        QTest::addColumn<QString>("subFolder");  // M012
        QTest::addColumn<QString>("fileName");   // M013
        QTest::addColumn<bool>("copied");
        // The path climbs out of the LAN root with ...
        QTest::addRow("dot-dot") << "..\\outside\\" << "secret.dat" << false;
        // Going into in and then up twice also leaves the root.
        QTest::addRow("dot-dot-inside-path") << "in\\..\\..\\outside\\" << "secret.dat" << false;
        QTest::addRow("link-to-file-outside") << "" << "link.dat" << false;
        QTest::addRow("link-to-folder-outside") << "linked\\" << "secret.dat" << false;
        QTest::addRow("link-inside-root") << "" << "alias.dat" << true;
        // A leading separator is joined to the root; it is not treated as an absolute path.
        QTest::addRow("leading-separator-joins-root") << "\\in\\" << "real.dat" << true;
    }
    void lanSourceConfined()
    {
        QFETCH(QString, subFolder);
        QFETCH(QString, fileName);
        QFETCH(bool, copied);
        InstallFixture fx;
        fx.quietSettings();
        const QString outside = fx.base() + QStringLiteral("/outside/");
        const QByteArray secret = "not for the download folder";
        // Has the same size as secret, so any size check passes either way; only where the source
        // lies decides whether it is copied.
        const QByteArray real = patternBytes(secret.size(), 9);
        writeFile(outside + "secret.dat", secret);
        writeFile(lanRoot(fx) + "in/real.dat", real);
        // Symbolic links made by the test: one to a file outside the root, one to a folder outside
        // it, and one to a file inside it.
        QVERIFY(QFile::link(outside + "secret.dat", lanRoot(fx) + "link.dat"));
        QVERIFY(QFile::link(outside, lanRoot(fx) + "linked"));
        QVERIFY(QFile::link(lanRoot(fx) + "in/real.dat", lanRoot(fx) + "alias.dat"));
        QString root = lanRoot(fx);
        // The list stores Windows-style separators.
        root.replace(u'/', u'\\');
        fx.writeList({{InstallFixture::connection("LAN", "", ""), root, subFolder, fileName, "got\\", int(secret.size())}});
        FtpWindow fw(1);
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        const QString log = fw.w.txtLog();
        const QString target = fx.dload() + "got/" + fileName;
        if (copied) {
            QCOMPARE(readFile(target), real);
            QVERIFY(log.endsWith(QStringLiteral("DL終了")));
            return;
        }
        QVERIFY(!QFileInfo::exists(target));
        // The message names the joined path as written, with slashes and without resolving .. or
        // links.
        const QString source = QString(root + subFolder + fileName).replace(u'\\', u'/');
        QVERIFY2(log.contains(QStringLiteral("ｴﾗｰ: ") + source + QStringLiteral("はLANﾌｫﾙﾀﾞの外を指しているため処理しません\r\n")),
                 qPrintable(log));
        // The refusal comes before any copy starts.
        QVERIFY(!log.contains(QStringLiteral("ｺﾋﾟｰ開始")));
        QCOMPARE(fx.readRows()[0].state, 3);
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text, FailureBox(fx.dload() + "got/" + fileName));
    }
};

QTEST_GUILESS_MAIN(TstInstallBounds)
#include "tst_installbounds.moc"
