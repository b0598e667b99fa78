// The installation run end to end: a list database on disk, pyftpdlib serving the
// files, the real FTP control, and the run's rows, files, log lines and boxes checked.
#include "common/installation.h"
#include "install/installrun.h"
#include "install/uploadlistcopies.h"
#include "platform/os/clock.h"
#include "platform/config/config.h"
#include "platform/os/settingsstore.h"
#include "startup/dispatch.h"
#include "support/files.h"
#include "support/ftpwindow.h"
#include "support/installfixture.h"
#include "support/pyftpserver.h"
#include "support/scripteddialogs.h"
#include "lists/sites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace qvn;
using namespace qvn::test;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
// Rental host 1's login, so that the list-copy upload finds the same server.
const QString kUser = QStringLiteral("jx-isv01");
const QString kPass = QStringLiteral("47qhn615wz");
const QString kRestartQuestion = QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞが完了しました。再起動しますか。");
const QString kSizeLine = QStringLiteral("ｴﾗｰ: ﾌｧｲﾙｻｲｽﾞが、ﾀﾞｳﾝﾛｰﾄﾞ元と先とで異なります。 (元=");

QString site() { return InstallFixture::connection(kHost, kUser, kPass); }

QStringList serverArgs(const QStringList &extra = {})
{
    return QStringList{QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPass} + extra;
}

int count(const QString &text, const QString &what) { return int(text.count(what)); }

// The number of logins the run fetches over; the extra sessions reach the same server.
void useConnections(InstallFixture &fx, int connections, quint16 port)
{
    fx.inst.config.connections = connections;
    fx.inst.config.ftpPort = port;
}

// A table of the runs every parallel-capable case is checked with: one file at a time,
// and four at once.
void connectionsTable()
{
    QTest::addColumn<int>("connections");
    QTest::addRow("one-login") << 1;
    QTest::addRow("four-logins") << 4;
}

bool askedToRestart(const ScriptedDialogs &d)
{
    return std::any_of(d.boxes.begin(), d.boxes.end(), [](const auto &b) { return b.text == kRestartQuestion; });
}

}  // namespace

class TstInstallRun : public QObject
{
    Q_OBJECT

private slots:
    // ---- pure helpers ----

    void caption_data()
    {
        QTest::addColumn<double>("remaining");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("expected");
        QTest::addRow("no-estimate") << 5000.0 << 0 << QStringLiteral("data.mdb　(3／10 ﾀﾞｳﾝﾛｰﾄﾞ中)");
        QTest::addRow("negative-speed") << 5000.0 << -1 << QStringLiteral("data.mdb　(3／10 ﾀﾞｳﾝﾛｰﾄﾞ中)");
        QTest::addRow("minutes") << 300000.0 << 1000 << QStringLiteral("data.mdb　(3／10 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約5分)");
        QTest::addRow("minutes-floor") << 359999.0 << 1000 << QStringLiteral("data.mdb　(3／10 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約5分)");
        QTest::addRow("exactly-60s") << 60000.0 << 1000 << QStringLiteral("data.mdb　(3／10 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約60秒)");
        QTest::addRow("just-over-60s") << 60001.0 << 1000 << QStringLiteral("data.mdb　(3／10 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約1分)");
        QTest::addRow("seconds-floor") << 1999.0 << 1000 << QStringLiteral("data.mdb　(3／10 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約1秒)");
        QTest::addRow("nothing-left") << 0.0 << 1000 << QStringLiteral("data.mdb　(3／10 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約0秒)");
    }
    void caption()
    {
        QFETCH(double, remaining);
        QFETCH(int, speed);
        QFETCH(QString, expected);
        QCOMPARE(FileNameCaption(QStringLiteral("data.mdb"), 3, 10, remaining, speed), expected);
    }

    void safeTarget_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::addRow("plain") << "sys\\" << "a.dat" << true;
        QTest::addRow("nested") << "data\\sub\\" << "a.dat" << true;
        QTest::addRow("top") << "" << "a.dat" << true;
        QTest::addRow("dots-in-name") << "sys\\" << "a..b.dat" << true;
        QTest::addRow("parent-folder") << "..\\..\\x\\" << "a.dat" << false;
        QTest::addRow("parent-inside") << "sys\\..\\..\\x\\" << "a.dat" << false;
        QTest::addRow("parent-slash") << "sys/../../" << "a.dat" << false;
        QTest::addRow("absolute") << "/etc/" << "a.dat" << false;
        QTest::addRow("drive") << "C:\\x\\" << "a.dat" << false;
        QTest::addRow("name-parent") << "sys\\" << "..\\a.dat" << false;
        QTest::addRow("name-slash") << "sys\\" << "../a.dat" << false;
        QTest::addRow("name-drive") << "" << "C:a.dat" << false;
        QTest::addRow("name-dotdot") << "sys\\" << ".." << false;
        QTest::addRow("name-empty") << "sys\\" << "" << false;
        QTest::addRow("name-star") << "sys\\" << "*.dat" << false;
        QTest::addRow("name-question") << "" << "a?.dat" << false;
        QTest::addRow("folder-star") << "s*\\" << "a.dat" << false;
    }
    void safeTarget()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(IsSafeLocalTarget(folder, name), safe);
    }

    void lanSource_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::addRow("leading-backslash") << "\\srv\\upd\\sub\\" << "/srv/upd/sub/a.dat";
        QTest::addRow("relative") << "upd\\sub\\" << "upd/sub/a.dat";
        QTest::addRow("already-native") << "/srv/upd/" << "/srv/upd/a.dat";
    }
    void lanSource()
    {
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QCOMPARE(LanSourcePath(folder, QStringLiteral("a.dat")), expected);
    }

    // ---- whole runs ----

    // Five rows: two pending FTP files on one site (one with the remote folder given
    // with a leading "/" and no root), a finished row, a row marked "\" and an empty file.
    void cleanInstall_data() { connectionsTable(); }
    void cleanInstall()
    {
        QFETCH(int, connections);
        InstallFixture fx;
        QVERIFY(fx.isValid());
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(serverArgs());
        const QByteArray a = patternBytes(3000, 1), b = patternBytes(70000, 2);
        server.writeFile("www/upd/a.dat", a);
        server.writeFile("www/upd/data/b.mdb", b);
        server.writeFile("www/upd/d.txt", QByteArray());
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "upd/", "a.dat", "sys\\", 3000},
                      {site(), "www/", "upd/", "old.dat", "sys\\", 10, 0, 2},
                      {site(), "", "/www/upd/data/", "b.mdb", "data\\sub\\", 70000, 1, 1},
                      {site(), "www/", "upd/", "c.dat", "\\fixed\\", 500},
                      {site(), "www/", "upd/", "d.txt", "", 0, 3, 1}},
                     1000);
        writeFile(fx.dload() + "sys/a.dat", "an older copy");
        useConnections(fx, connections, server.port());

        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        dialogs.answers = {Dialogs::Answer::No};
        QStringList captions;
        connect(&fw.w.lblFileName, &UiLabel::changed, this, [&] { captions << fw.w.lblFileName.Caption(); });
        InstallRun(fx.inst, fw.w);

        const QString log = fw.w.txtLog();
        QCOMPARE(readFile(fx.dload() + "sys/a.dat"), a);
        QCOMPARE(readFile(fx.dload() + "data/sub/b.mdb"), b);
        QVERIFY(QFileInfo(fx.dload() + "d.txt").isFile());
        QVERIFY(!QFileInfo::exists(fx.dload() + "fixed"));
        QVERIFY(!QFileInfo::exists(fx.dload() + "sys/a.dat.qvnold"));

        const auto rows = fx.readRows();
        QCOMPARE(rows.size(), 5);
        for (int i : {0, 2, 3, 4}) {
            QCOMPARE(rows[i].state, 0);
            QCOMPARE(rows[i].progress, 2);
            QCOMPARE(rows[i].localSize.toInt(), rows[i].size);
            QVERIFY2(rows[i].completed.isValid(), qPrintable(rows[i].fileName));
        }
        QCOMPARE(rows[1].localSize.toInt(), 0);  // the finished row is not touched
        QVERIFY(!rows[1].completed.isValid());

        // One site: one login, or one for each of the three files fetched at once.
        QCOMPARE(count(log, QStringLiteral("接続中です｡")), connections == 1 ? 1 : 3);
        QCOMPARE(count(log, QStringLiteral("接続を閉じました.")), connections == 1 ? 1 : 3);
        QCOMPARE(count(log, QStringLiteral("Retrieve:")), 3);
        QVERIFY(log.contains(QStringLiteral("\r\nDL開始: ")));
        QVERIFY(log.endsWith(QStringLiteral("DL終了")));
        QVERIFY(!log.contains(kSizeLine));
        QCOMPARE(fx.eventNames(), (QStringList{"ダウンロード終了", "ダウンロード開始"}));
        QVERIFY(InstallFixture::downloadLog(fx.dload()).contains(QStringLiteral("DL終了\r\n")));
        QVERIFY(askedToRestart(dialogs));

        // The "\" row counts in the total without an index; the first estimate comes
        // from the list's speed row (73500 bytes at 1000 a second). One login has
        // fetched the other files when the last one starts; four logins start all three
        // at once, and the window shows the file of the most recent start.
        QCOMPARE(captions.value(0), QStringLiteral("a.dat　(1／4 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約1分)"));
        const QString lastStart = connections == 1 ? QStringLiteral("d.txt　(3／4 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約0秒)")
                                                   : QStringLiteral("d.txt　(3／4 ﾀﾞｳﾝﾛｰﾄﾞ中：残り約1分)");
        QVERIFY2(captions.last().startsWith(lastStart), qPrintable(captions.join(u'|')));
        // Several logins: the byte count is that of all files together.
        if (connections > 1)
            QCOMPARE(fw.w.lblCount.Caption(), QStringLiteral("73000"));
        // Each file's lines stay together: its request comes before its final reply,
        // and no other file's request lies between them.
        for (const QString &name : {QStringLiteral("sys/a.dat"), QStringLiteral("data/sub/b.mdb"), QStringLiteral("d.txt")}) {
            const qsizetype at = log.indexOf(QStringLiteral("Retrieve:") + fx.dload() + name);
            const qsizetype done = log.indexOf(QStringLiteral("226 "), at);
            QVERIFY2(at >= 0 && done > at, qPrintable(name));
            QCOMPARE(log.mid(at + 1, done - at).count(QStringLiteral("Retrieve:")), 0);
        }
    }

    void finishedRowIsSavedDuringTheNextFile_data() { connectionsTable(); }
    void finishedRowIsSavedDuringTheNextFile()
    {
        // Row states are written in batches; a finished row must still reach the file while
        // the next (slow) file is being fetched, so closing the window then loses nothing.
        // With several logins both files are fetched at once and the first one's lines
        // reach the log when it ends.
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings();
        PyFtpServer server(serverArgs({QStringLiteral("--throttle"), QStringLiteral("25000")}));
        server.writeFile("www/upd/a.dat", patternBytes(1000, 1));
        server.writeFile("www/upd/b.dat", patternBytes(250000, 2));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "upd/", "a.dat", "", 1000}, {site(), "www/", "upd/", "b.dat", "", 250000}});
        useConnections(fx, connections, server.port());
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        QList<int> seenDuringB;  // row A's state as another reader sees it while B arrives
        QElapsedTimer sinceB;
        QTimer probe;
        const int requestsOnceAIsDone = connections == 1 ? 2 : 1;
        connect(&probe, &QTimer::timeout, this, [&] {
            if (!sinceB.isValid() && fw.w.txtLog().count(QStringLiteral("Retrieve:")) == requestsOnceAIsDone)
                sinceB.start();
            if (sinceB.isValid() && sinceB.elapsed() > 1500 && seenDuringB.isEmpty()) {
                const auto rows = fx.readRows();
                seenDuringB << rows[0].state << rows[0].progress << rows[1].state;
            }
        });
        probe.start(50);
        InstallRun(fx.inst, fw.w);
        QCOMPARE(seenDuringB, (QList<int>{0, 2, 3}));  // A saved, B still pending then
        QCOMPARE(fx.readRows()[1].state, 0);
    }

    void noListDatabase()
    {
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        FtpWindow fw(1);
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        QVERIFY(fw.w.txtLog().endsWith(QStringLiteral("DL終了")));
        QVERIFY(!QFileInfo::exists(fx.listPath()));
        QVERIFY(askedToRestart(dialogs));
    }

    // What follows a finished installation, for each value of "mainte.flg". A
    // recorder stands in for the follow-up program, the application and the shutdown.
    void completion_data()
    {
        QTest::addColumn<QString>("flg");
        QTest::addColumn<int>("answer");  // to the restart question
        QTest::addColumn<bool>("cancel");  // the stop button during the countdown
        QTest::addColumn<QString>("started");  // recorder name: arguments
        using A = Dialogs::Answer;
        QTest::addRow("0100-yes") << "0100" << int(A::Yes) << false << "restart:Mainte|";
        QTest::addRow("0100-no") << "0100" << int(A::No) << false << "";
        QTest::addRow("0101-runs-out") << "0101" << int(A::No) << false << "shutdown:now|";
        QTest::addRow("0101-cancelled") << "0101" << int(A::No) << true << "";
        QTest::addRow("0110") << "0110" << int(A::No) << false << "followup:-2|<setup>/DLOAD/|";
        QTest::addRow("0120") << "0120" << int(A::No) << false << "";
    }
    void completion()
    {
        QFETCH(QString, flg);
        QFETCH(int, answer);
        QFETCH(bool, cancel);
        QFETCH(QString, started);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), flg);
        const QString record = fx.base() + QStringLiteral("/record");
        auto recorder = [&](const QString &path, const QString &name) {
            writeFile(path, QStringLiteral("#!/bin/sh\nprintf '%1:' > '%2.tmp'; printf '%s|' \"$@\" >> '%2.tmp'; "
                                              "mv '%2.tmp' '%2'\n").arg(name, record).toUtf8());
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        recorder(fx.inst.AppPath + QStringLiteral("/qvD.EXE"), QStringLiteral("followup"));
        recorder(fx.inst.AppPath + QStringLiteral("/qv.EXE"), QStringLiteral("restart"));
        recorder(fx.base() + QStringLiteral("/poweroff"), QStringLiteral("shutdown"));
        fx.inst.config.shutdownCommand = QStringLiteral("\"%1/poweroff\" now").arg(fx.base());
        FtpWindow fw(1);
        ScriptedDialogs dialogs;
        dialogs.answers = {Dialogs::Answer(answer)};
        QDateTime now(QDate(2026, 12, 12), QTime(10, 0, 0));
        if (flg == u"0101" && !cancel)
            setClockForTesting([&now] { return now = now.addMSecs(100); });  // 30 seconds pass at once
        if (cancel)
            QTimer::singleShot(200, &fw.w, [&] { fw.w.cmdCancel_Click(); });
        auto restoreClock = qScopeGuard([] { setClockForTesting({}); });
        InstallRun(fx.inst, fw.w);
        QVERIFY(fw.w.txtLog().endsWith(QStringLiteral("DL終了")));
        started.replace(QStringLiteral("<setup>"), fx.setup());
        QElapsedTimer t;
        t.start();
        while (started.size() && !QFile::exists(record) && t.elapsed() < 5000)
            QTest::qWait(20);
        if (started.isEmpty())
            QTest::qWait(200);
        QCOMPARE(QFile::exists(record), !started.isEmpty());
        if (!started.isEmpty())
            QCOMPARE(QString::fromUtf8(readFile(record)), started);
        QCOMPARE(askedToRestart(dialogs), flg == u"0100");
    }

    // Run mode 2 reaches the installation run through the built-in handlers.
    void dispatchedForMode2()
    {
        InstallFixture fx;
        fx.quietSettings();
        writeFile(CustomerDataFilePath(fx.inst), "present");  // no update check first
        const RunHandlers handlers = BuiltInRunHandlers();
        FtpWindow fw(1);
        fw.w.intRunmode = 12;
        ScriptedDialogs dialogs;
        QVERIFY(Dispatch(fx.inst, fw.w, handlers));
        QVERIFY(fw.w.txtLog().contains(QStringLiteral("DL開始: ")));
        QVERIFY(fw.w.txtLog().endsWith(QStringLiteral("DL終了")));
    }

    // Settings the run cannot work with end it before anything is done.
    void unusableSettings_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addRow("no-setup-path") << "setup" << "path" << "";
        QTest::addRow("speed-not-numeric") << "mainte" << "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度" << "fast";
    }
    void unusableSettings()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        InstallFixture fx;
        fx.quietSettings();
        SaveSetting(fx.inst.SettingsApp(), section, key, value);
        fx.writeList({{site(), "www/", "", "f.dat", "", 10}});
        FtpWindow fw(1);
        ScriptedDialogs dialogs;
        QVERIFY_THROWS_EXCEPTION(RunError, InstallRun(fx.inst, fw.w));
        QVERIFY(fx.eventNames().isEmpty());
        QVERIFY(!fw.w.txtLog().contains(QStringLiteral("DL開始")));
    }

    void lanRow_data()
    {
        QTest::addColumn<bool>("backslashes");
        QTest::addRow("root-with-backslashes") << true;   // "\tmp\...\share\" as lists carry it
        QTest::addRow("root-with-slashes") << false;      // "/tmp/.../share/" as a tool here may write it
    }
    void lanRow()
    {
        QFETCH(bool, backslashes);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("11"));  // agreed to send, but a LAN install sends nothing
        const QString lan = fx.base() + QStringLiteral("/share/upd/sub/");
        const QByteArray bytes = patternBytes(12345, 7);
        writeFile(lan + "a.dat", bytes);
        QString root = fx.base() + QStringLiteral("/share/");
        if (backslashes)
            root.replace(u'/', u'\\');
        fx.writeList({{InstallFixture::connection("LAN", "", ""), root, "upd\\sub\\", "a.dat", "lan\\", 12345}});
        FtpWindow fw(1);
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        const QString log = fw.w.txtLog();
        QCOMPARE(readFile(fx.dload() + "lan/a.dat"), bytes);
        const auto rows = fx.readRows();
        QCOMPARE(rows[0].state, 0);
        QCOMPARE(rows[0].progress, 2);
        QCOMPARE(rows[0].localSize.toInt(), 12345);
        QVERIFY(!rows[0].completed.isValid());  // a copy does not write the date
        QVERIFY(log.contains(QStringLiteral("ｺﾋﾟｰ終了: ") + fx.dload() + "lan/a.dat (12345)\r\n"));
        QVERIFY(!log.contains(QStringLiteral("接続中です｡")));
        QVERIFY(log.endsWith(QStringLiteral("DL終了")));
    }

    void lanRowWrongSizeKeepsOldCopy()
    {
        InstallFixture fx;
        fx.quietSettings();
        const QString lan = fx.base() + QStringLiteral("/share/");
        writeFile(lan + "a.dat", patternBytes(100));
        writeFile(fx.dload() + "a.dat", "installed before");
        QString root = lan;
        root.replace(u'/', u'\\');
        fx.writeList({{InstallFixture::connection("LAN", "", ""), root, "", "a.dat", "", 101}});
        FtpWindow fw(1);
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        QCOMPARE(count(fw.w.txtLog(), kSizeLine + "101:先=100)\r\n"), 5);
        QCOMPARE(readFile(fx.dload() + "a.dat"), QByteArray("installed before"));
        QCOMPARE(fx.readRows()[0].state, 3);
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text, FailureBox(fx.dload() + "a.dat"));
    }

    // A data redirection moves the row to another login and root; an entry that
    // differs in its path is passed over; a maintenance stop other than 0 or 2 ignores
    // the table, so the row's own login fails on this server.
    void dataRedirection_data()
    {
        QTest::addColumn<int>("mainteStop");
        QTest::addColumn<bool>("redirected");
        QTest::addRow("applied") << 0 << true;
        QTest::addRow("applied-mainte-2") << 2 << true;
        QTest::addRow("ignored-mainte-1") << 1 << false;
    }
    void dataRedirection()
    {
        QFETCH(int, mainteStop);
        QFETCH(bool, redirected);
        InstallFixture fx;
        fx.quietSettings();
        fx.inst.DlMainteStop = qint16(mainteStop);
        PyFtpServer server({"--user", "other", "--password", "pw2"});
        const QByteArray bytes = patternBytes(5000, 3);
        server.writeFile("new/upd/f.dat", bytes);
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString from = InstallFixture::scramble(site());
        const QString to = InstallFixture::scramble(InstallFixture::connection(kHost, "other", "pw2"));
        const QString wrong = InstallFixture::scramble(InstallFixture::connection(kHost, "nobody", "x"));
        writeFile(fx.dload() + "mainte.txt",
                     QStringLiteral("[Data Setting1]\r\nFrom Url=%1\r\nFrom Path=elsewhere/\r\nTo   Url=%3\r\n"
                                    "To   Path=bad/\r\n[Data Setting2]\r\nFrom Url=%1\r\nFrom Path=old/\r\n"
                                    "To   Url=%2\r\nTo   Path=new/\r\n")
                         .arg(from, to, wrong)
                         .toLatin1());
        fx.writeList({{site(), "old/", "upd/", "f.dat", "", 5000}});
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        if (redirected) {
            QCOMPARE(readFile(fx.dload() + "f.dat"), bytes);
            QCOMPARE(fx.readRows()[0].progress, 2);
            QVERIFY(dialogs.boxes.isEmpty());
        } else {
            QVERIFY(!QFileInfo::exists(fx.dload() + "f.dat"));
            QCOMPARE(fx.readRows()[0].state, 3);
            QCOMPARE(dialogs.boxes.size(), 1);
        }
    }

    // A file that arrives one byte short five times: five size lines, the row stays
    // pending, the short file goes, the copy installed before and the rows installed
    // earlier in the run stay, the error box appears and nothing follows it.
    void shortFiveTimes_data() { connectionsTable(); }
    void shortFiveTimes()
    {
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(serverArgs());
        server.writeFile("www/ok.dat", patternBytes(2000, 4));
        server.writeFile("www/short.dat", patternBytes(999, 5));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", "ok.dat", "", 2000}, {site(), "www/", "", "short.dat", "s\\", 1000}});
        writeFile(fx.dload() + "s/short.dat", "the copy installed before");
        useConnections(fx, connections, server.port());
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        const QString log = fw.w.txtLog();
        QCOMPARE(count(log, kSizeLine + "1000:先=999)\r\n"), 5);
        QCOMPARE(count(log, QStringLiteral("Retrieve:") + fx.dload() + "s/short.dat"), 5);
        const QString file = fx.dload() + "s/short.dat";
        QVERIFY(log.endsWith(QStringLiteral("DL中断: ") + file + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞに失敗したため中断しました")));
        QCOMPARE(readFile(file), QByteArray("the copy installed before"));
        QCOMPARE(readFile(fx.dload() + "ok.dat"), patternBytes(2000, 4));
        const auto rows = fx.readRows();
        QCOMPARE(rows[0].progress, 2);
        QCOMPARE(rows[1].state, 3);
        QCOMPARE(rows[1].progress, 0);
        QCOMPARE(dialogs.beeps, 1);
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text, FailureBox(file));
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("確認"));
        QCOMPARE(fx.eventNames(), QStringList{"ダウンロード開始"});
        QVERIFY(InstallFixture::downloadLog(fx.dload()).contains(QStringLiteral("中断しました\r\n")));
    }

    // A file missing on the site among good ones: the pass ends there. Rows already in
    // flight beside it finish and are written; rows not yet started stay untouched; the
    // failed row keeps its copy and the outcome names it.
    void failingRowAmongGood_data() { connectionsTable(); }
    void failingRowAmongGood()
    {
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(serverArgs());
        QList<ListRow> list;
        for (int i = 0; i < 6; ++i) {
            const QString name = i == 1 ? QStringLiteral("gone.dat") : QStringLiteral("g%1.dat").arg(i);
            if (i != 1)
                server.writeFile("www/" + name, patternBytes(40000 + i, i));
            list.append({site(), "www/", "", name, "", 40000 + i});
        }
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList(list);
        const QString bad = fx.dload() + "gone.dat";
        writeFile(bad, "installed before");
        useConnections(fx, connections, server.port());
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);

        const auto rows = fx.readRows();
        QCOMPARE(readFile(bad), QByteArray("installed before"));
        QCOMPARE(rows[1].state, 3);
        QCOMPARE(rows[1].progress, 0);
        // The rows started before the failure was known: the first one, and with four
        // logins the three taken together with the failing one.
        const int started = connections == 1 ? 1 : 4;
        for (int i = 0; i < rows.size(); ++i) {
            if (i == 1)
                continue;
            const QString local = fx.dload() + QStringLiteral("g%1.dat").arg(i);
            const bool complete = rows[i].state == 0;
            QVERIFY2(complete || i >= started, qPrintable(local));
            QVERIFY2(!complete || connections > 1 || i < started, qPrintable(local));
            if (complete) {
                QCOMPARE(rows[i].progress, 2);
                QCOMPARE(readFile(local), patternBytes(40000 + i, i));
            } else {
                QCOMPARE(rows[i].state, 3);
                QVERIFY(!QFileInfo::exists(local));
            }
            QVERIFY(!QFileInfo::exists(local + ".qvnold"));
        }
        QVERIFY(!QFileInfo::exists(bad + ".qvnold"));
        QVERIFY(fw.w.txtLog().endsWith(QStringLiteral("DL中断: ") + bad + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞに失敗したため中断しました")));
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text, FailureBox(bad));
        QCOMPARE(fx.eventNames(), QStringList{"ダウンロード開始"});
    }

    // Two rows that install the same local file: the later row's copy is the one that
    // stays, and the two transfers never write the file (or its set-aside copy) at once.
    void sameTargetTwice_data() { connectionsTable(); }
    void sameTargetTwice()
    {
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings();
        PyFtpServer server(serverArgs({QStringLiteral("--throttle"), QStringLiteral("150000")}));
        // The first copy is slow, the second quick: fetched side by side, the second
        // would end first and then be overwritten.
        server.writeFile("www/a/dup.dat", patternBytes(300000, 1));
        server.writeFile("www/b/dup.dat", patternBytes(1000, 2));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "a/", "dup.dat", "", 300000}, {site(), "www/", "b/", "dup.dat", "", 1000}});
        writeFile(fx.dload() + "dup.dat", "installed before");
        useConnections(fx, connections, server.port());
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        QCOMPARE(readFile(fx.dload() + "dup.dat"), patternBytes(1000, 2));
        QVERIFY(!QFileInfo::exists(fx.dload() + "dup.dat.qvnold"));
        const auto rows = fx.readRows();
        QCOMPARE(rows[0].progress, 2);
        QCOMPARE(rows[1].progress, 2);
        QVERIFY(!fw.w.txtLog().contains(kSizeLine));
        QVERIFY(fw.w.txtLog().endsWith(QStringLiteral("DL終了")));
    }

    // Rows that end in another order than the list's (two large files among small ones),
    // with finished rows between them: each outcome is written into its own row and the
    // finished rows stay untouched. The sizes all differ, so a write that reached another
    // row shows.
    void outcomesReachTheirOwnRows_data() { connectionsTable(); }
    void outcomesReachTheirOwnRows()
    {
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings();
        PyFtpServer server(serverArgs({QStringLiteral("--throttle"), QStringLiteral("200000")}));
        const QList<int> sizes = {150000, 1001, 1002, 0, 1003, 90000, 1004, 1005, 0, 1006, 1007};  // 0: finished
        QList<ListRow> list;
        for (int i = 0; i < sizes.size(); ++i) {
            const QString name = QStringLiteral("r%1.dat").arg(i);
            if (sizes[i] == 0) {
                list.append({site(), "www/", "", name, "", 77, 0, 2});
                continue;
            }
            server.writeFile("www/" + name, patternBytes(sizes[i], i));
            list.append({site(), "www/", "", name, "", sizes[i]});
        }
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList(list);
        useConnections(fx, connections, server.port());
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);

        QVERIFY2(fw.w.txtLog().endsWith(QStringLiteral("DL終了")), qPrintable(fw.w.txtLog().right(400)));
        const auto rows = fx.readRows();
        QCOMPARE(rows.size(), sizes.size());
        for (int i = 0; i < rows.size(); ++i) {
            const StoredRow &row = rows[i];
            QCOMPARE(row.fileName, QStringLiteral("r%1.dat").arg(i));
            QCOMPARE(row.state, 0);
            QCOMPARE(row.progress, 2);
            if (sizes[i] == 0) {
                QCOMPARE(row.localSize.toInt(), 0);
                QVERIFY2(!row.completed.isValid(), qPrintable(row.fileName));
            } else {
                QCOMPARE(row.localSize.toInt(), sizes[i]);
                QVERIFY2(row.completed.isValid(), qPrintable(row.fileName));
                QCOMPARE(readFile(fx.dload() + row.fileName), patternBytes(sizes[i], i));
            }
        }
    }

    // A run killed in the middle of a file left the unfinished file beside the copy
    // it had set aside: the next run takes the set-aside copy as the installed one,
    // whether the new download then succeeds or fails.
    void afterKilledRun_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addRow("fetched") << true;
        QTest::addRow("failed-again") << false;
    }
    void afterKilledRun()
    {
        QFETCH(bool, onServer);
        InstallFixture fx;
        fx.quietSettings();
        PyFtpServer server(serverArgs());
        if (onServer)
            server.writeFile("www/f.dat", patternBytes(5000, 1));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", "f.dat", "", 5000, 1, 1}});
        writeFile(fx.dload() + "f.dat", patternBytes(1234, 2));            // unfinished
        writeFile(fx.dload() + "f.dat.qvnold", "installed before");       // set aside
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        QCOMPARE(readFile(fx.dload() + "f.dat"), onServer ? patternBytes(5000, 1) : QByteArray("installed before"));
        QVERIFY(!QFileInfo::exists(fx.dload() + "f.dat.qvnold"));
        QCOMPARE(fx.readRows()[0].progress, onServer ? 2 : 0);
    }

    // Faults of the site: a login refused, a file missing, a connection dropped in the
    // middle of a file. Each ends the run with the error box; the row keeps its pending
    // state and the copy installed before.
    void siteFaults_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("progress");  // I001 written for the row
        QTest::addColumn<int>("connections");
        for (const int n : {1, 4}) {
            const char *suffix = n == 1 ? "" : "-four-logins";
            QTest::addRow("login-refused%s", suffix) << serverArgs() << "wrong" << "f.dat" << 0 << n;
            QTest::addRow("missing-file%s", suffix) << serverArgs() << kPass << "nothere.dat" << 0 << n;
            QTest::addRow("dropped-mid-file%s", suffix) << serverArgs({"--drop-after", "30000"}) << kPass << "f.dat" << 1 << n;
            // A connection text that does not unscramble names no site at all.
            QTest::addRow("no-connection%s", suffix) << serverArgs() << "<none>" << "f.dat" << 0 << n;
        }
    }
    void siteFaults()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(QString, file);
        QFETCH(int, progress);
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(args);
        server.writeFile("www/f.dat", patternBytes(200000, 6));
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString conn = password == u"<none>" ? QString() : InstallFixture::connection(kHost, kUser, password);
        fx.writeList({{conn, "www/", "", file, "", 200000, 1, 0}});
        writeFile(fx.dload() + file, "installed before");
        useConnections(fx, connections, server.port());
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        QCOMPARE(readFile(fx.dload() + file), QByteArray("installed before"));
        const auto rows = fx.readRows();
        QCOMPARE(rows[0].state, 1);
        QCOMPARE(rows[0].progress, progress);
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text, FailureBox(fx.dload() + file));
        QVERIFY(!askedToRestart(dialogs));
        QVERIFY(!fw.w.txtLog().contains(QStringLiteral("DL終了")));
    }

    // The user presses the stop button in the middle of a slow file.
    // With several logins the small file after it is fetched at the same time and kept;
    // the big one is stopped like a single transfer.
    void cancelDuringFile_data() { connectionsTable(); }
    void cancelDuringFile()
    {
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(serverArgs({"--throttle", "100000"}));
        server.writeFile("www/big.dat", patternBytes(2000000, 8));
        server.writeFile("www/next.dat", patternBytes(10, 8));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", "big.dat", "", 2000000}, {site(), "www/", "", "next.dat", "", 10}});
        writeFile(fx.dload() + "big.dat", "installed before");
        useConnections(fx, connections, server.port());
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        // One login writes its request line on its own; several add a file's lines
        // whole when the file ends (here: the small one, while the big one runs).
        connect(&fw.w, &D000F::logAppended, this, [&](const QString &text) {
            if (text.contains(QStringLiteral("Retrieve:")))
                QTimer::singleShot(500, &fw.w, [&] { fw.w.cmdCancel_Click(); });
        });
        QElapsedTimer t;
        t.start();
        InstallRun(fx.inst, fw.w);
        QVERIFY(t.elapsed() < 10000);
        const QString file = fx.dload() + "big.dat";
        QVERIFY(fw.w.txtLog().endsWith(QStringLiteral("DL中断: ") + file + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞ中に中止されました")));
        QVERIFY(dialogs.boxes.isEmpty());  // no error box, no restart question
        QCOMPARE(readFile(file), QByteArray("installed before"));
        QCOMPARE(QFileInfo::exists(fx.dload() + "next.dat"), connections > 1);
        const auto rows = fx.readRows();
        QCOMPARE(rows[0].state, 3);
        QCOMPARE(rows[1].state, connections > 1 ? 0 : 3);
        QVERIFY(!QFileInfo::exists(file + ".qvnold"));
    }

    // A file stopped in the middle leaves its row as it was before the run: the
    // partial copy is gone, so the row records no partial download of it.
    void cancelKeepsRowState_data() { connectionsTable(); }
    void cancelKeepsRowState()
    {
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(serverArgs({"--throttle", "100000"}));
        server.writeFile("www/big.dat", patternBytes(2000000, 8));
        server.writeFile("www/next.dat", patternBytes(10, 8));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", "big.dat", "", 2000000}, {site(), "www/", "", "next.dat", "", 10}});
        const StoredRow before = fx.readRows()[0];
        writeFile(fx.dload() + "big.dat", "installed before");
        useConnections(fx, connections, server.port());
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        // Stopped once some of the big file has arrived (with several logins, once the
        // small one beside it has ended).
        connect(&fw.w, &D000F::logAppended, this, [&](const QString &text) {
            if (text.contains(QStringLiteral("Retrieve:")))
                QTimer::singleShot(500, &fw.w, [&] { fw.w.cmdCancel_Click(); });
        });
        InstallRun(fx.inst, fw.w);
        const QString file = fx.dload() + "big.dat";
        QVERIFY(fw.w.txtLog().endsWith(QStringLiteral("DL中断: ") + file + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞ中に中止されました")));
        QCOMPARE(readFile(file), QByteArray("installed before"));
        const StoredRow after = fx.readRows()[0];
        QCOMPARE(after.state, before.state);
        QCOMPARE(after.progress, before.progress);
        QCOMPARE(after.localSize, before.localSize);
        QCOMPARE(after.completed, before.completed);
    }

    // A stop noticed at the end of a finished row, with rows still pending, is not a
    // finished download: no "DL終了", no end event, no completion.
    void cancelBetweenRows_data() { connectionsTable(); }
    void cancelBetweenRows()
    {
        QFETCH(int, connections);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        fx.inst.config.connections = connections;  // LAN rows are copied one after the other
        const QString lan = fx.base() + QStringLiteral("/share/");
        writeFile(lan + "one.dat", patternBytes(100, 1));
        writeFile(lan + "two.dat", patternBytes(100, 2));
        QString root = lan;
        root.replace(u'/', u'\\');
        const QString conn = InstallFixture::connection("LAN", "", "");
        fx.writeList({{conn, root, "", "one.dat", "", 100}, {conn, root, "", "two.dat", "", 100}});
        FtpWindow fw(1);
        ScriptedDialogs dialogs;
        // The stop button is pressed as the first copy finishes.
        connect(&fw.w, &D000F::logAppended, this, [&](const QString &text) {
            if (text.startsWith(QStringLiteral("ｺﾋﾟｰ終了: ")))
                fw.w.cmdCancel_Click();
        });
        InstallRun(fx.inst, fw.w);
        const QString log = fw.w.txtLog();
        QVERIFY2(log.contains(QStringLiteral("ｷｬﾝｾﾙ: 中止ﾎﾞﾀﾝがｸﾘｯｸされました。\r\n")), qPrintable(log));
        QVERIFY(log.endsWith(QStringLiteral("DL中断: ") + fx.dload() + QStringLiteral("one.datのﾀﾞｳﾝﾛｰﾄﾞ中に中止されました")));
        QVERIFY(!log.contains(QStringLiteral("DL終了")));
        QVERIFY(dialogs.boxes.isEmpty());
        QCOMPARE(fx.eventNames(), QStringList{"ダウンロード開始"});
        const auto rows = fx.readRows();
        QCOMPARE(rows[0].progress, 2);
        QCOMPARE(readFile(fx.dload() + "one.dat"), patternBytes(100, 1));
        QCOMPARE(rows[1].state, 3);
        QVERIFY(!QFileInfo::exists(fx.dload() + "two.dat"));
    }

    // Rows that name a place outside the download folder are refused before anything
    // is fetched or written.
    void escapingRow_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addRow("parent-folders") << "..\\..\\outside\\" << "x.dat";
        QTest::addRow("parent-in-name") << "" << "..\\..\\outside\\x.dat";
        QTest::addRow("slash-name") << "" << "../../outside/x.dat";
        QTest::addRow("absolute") << "<base>/outside/" << "x.dat";
        QTest::addRow("drive-letter") << "C:\\outside\\" << "x.dat";
    }
    void escapingRow()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        folder.replace(QStringLiteral("<base>"), fx.base());
        PyFtpServer server(serverArgs());
        server.writeFile("www/x.dat", patternBytes(10));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", name, folder, 10}});
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        const QStringList before = QDir(fx.base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        InstallRun(fx.inst, fw.w);
        const QString log = fw.w.txtLog();
        QVERIFY(log.contains(QStringLiteral("はﾀﾞｳﾝﾛｰﾄﾞﾌｫﾙﾀﾞの外を指しているため処理しません\r\n")));
        QVERIFY(!log.contains(QStringLiteral("Retrieve:")));
        QCOMPARE(QDir(fx.base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(!QFileInfo::exists(fx.base() + "/outside"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/outside")));
        QCOMPARE(fx.readRows()[0].state, 3);
        QCOMPARE(dialogs.boxes.size(), 1);
    }

    // Rows that name one of the program's own files in the download folder (the list
    // being walked, its SQLite side files, mainte.txt, a download log) are refused like
    // rows that lead outside it: the file is left as it was and nothing is fetched.
    void programFileRow_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addRow("the-list") << "" << "000123.mdb";
        QTest::addRow("the-list-other-case") << "" << "000123.MDB";
        QTest::addRow("journal") << "" << "000123.mdb-journal";
        QTest::addRow("wal") << ".\\" << "000123.mdb-wal";
        QTest::addRow("shm") << "" << "000123.mdb-shm";
        QTest::addRow("mainte") << "" << "mainte.txt";
        QTest::addRow("download-log") << ".\\.\\" << "990101Download.Log";
        // Another row's aside copy, in any folder: the copy a row keeps while it fetches.
        QTest::addRow("aside-copy") << "" << "x.dat.qvnold";
        QTest::addRow("aside-copy-in-folder") << "sub\\" << "X.DAT.QVNOLD";
        // Another row's resumable part or its entry tag.
        QTest::addRow("partial") << "" << "x.dat.qvnpart";
        QTest::addRow("partial-tag-in-folder") << "sub\\" << "x.dat.QvnPart.id";
    }
    void programFileRow()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(serverArgs());
        server.writeFile("www/" + name, patternBytes(10));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", name, folder, 10}});
        // The list and its side files belong to the database engine; the others must be
        // left byte for byte.
        const QString target = fx.dload() + QString(folder).replace(u'\\', u'/') + name;
        const bool engineFile = name.startsWith(QStringLiteral("000123.mdb"));
        if (!engineFile) {
            QVERIFY(QDir().mkpath(QFileInfo(target).path()));
            writeFile(target, "kept");
        }
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        const QString log = fw.w.txtLog();
        QVERIFY2(log.contains(QStringLiteral("はﾌﾟﾛｸﾞﾗﾑが使用するﾌｧｲﾙのため処理しません\r\n")), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Retrieve:")));
        if (!engineFile)
            QCOMPARE(readFile(target), QByteArray("kept"));
        QCOMPARE(fx.readRows()[0].state, 3);
        QCOMPARE(dialogs.boxes.size(), 1);
    }

    // A local folder that cannot be made (a file stands where it should be) ends the
    // pass with the error line and is not reported as a finished download.
    void folderCannotBeMade()
    {
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        PyFtpServer server(serverArgs());
        server.writeFile("www/x.dat", patternBytes(10));
        QVERIFY2(server.start(), qPrintable(server.error()));
        writeFile(fx.dload() + "blocker", "a file");
        fx.writeList({{site(), "www/", "", "x.dat", "blocker\\sub\\", 10}});
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        QVERIFY(fw.w.txtLog().contains(QStringLiteral("ｴﾗｰ: ") + fx.dload()
                                       + QStringLiteral("blocker/sub/フォルダを作成できませんでした\r\n")));
        QVERIFY(!fw.w.txtLog().contains(QStringLiteral("DL終了")));
        QVERIFY(!askedToRestart(dialogs));
        QCOMPARE(fx.readRows()[0].state, 3);
    }

    // A disk that fills up during the download: a small file system where one can be
    // mounted, otherwise a file-size limit on this process.
    void diskFull()
    {
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("01"), QStringLiteral("0100"));
        const bool mounted = QProcess::execute(QStringLiteral("mount"),
                                               {"-t", "tmpfs", "-o", "size=400k", "tmpfs", fx.dload()}) == 0;
        struct rlimit saved {};
        if (!mounted) {
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            struct rlimit small = saved;
            small.rlim_cur = 400 * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        auto cleanup = qScopeGuard([&] {
            if (mounted)
                QProcess::execute(QStringLiteral("umount"), {fx.dload()});
            else
                setrlimit(RLIMIT_FSIZE, &saved);
        });
        PyFtpServer server(serverArgs());
        server.writeFile("www/small.dat", patternBytes(1000, 1));
        server.writeFile("www/big.dat", patternBytes(1000000, 2));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", "small.dat", "", 1000}, {site(), "www/", "", "big.dat", "", 1000000}});
        writeFile(fx.dload() + "big.dat", patternBytes(50000, 9));
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);
        QCOMPARE(readFile(fx.dload() + "big.dat"), patternBytes(50000, 9));
        QCOMPARE(readFile(fx.dload() + "small.dat"), patternBytes(1000, 1));
        const auto rows = fx.readRows();
        QCOMPARE(rows[0].progress, 2);
        QCOMPARE(rows[1].state, 3);
        QCOMPARE(dialogs.boxes.size(), 1);
        QVERIFY(InstallFixture::downloadLog(fx.dload()).contains(QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞに失敗したため中断しました")));
    }

    // The consent questions, their stored answer, and the list-copy upload it allows.
    void consent_data()
    {
        QTest::addColumn<QString>("stored");  // empty: no value yet
        QTest::addColumn<QList<Dialogs::Answer>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("uploads");
        using A = Dialogs::Answer;
        QTest::addRow("first-run-yes-no") << "" << QList<A>{A::Yes, A::No} << 2 << "11" << true;
        QTest::addRow("ask-yes-no") << "00" << QList<A>{A::Yes, A::No} << 2 << "11" << true;
        QTest::addRow("ask-no-yes") << "00" << QList<A>{A::No, A::Yes} << 2 << "00" << false;
        QTest::addRow("ask-yes-yes") << "10" << QList<A>{A::Yes, A::Yes} << 2 << "10" << true;
        QTest::addRow("defaults") << "00" << QList<A>{} << 2 << "11" << true;
        QTest::addRow("agreed-quiet") << "11" << QList<A>{} << 0 << "11" << true;
        QTest::addRow("declined-quiet") << "01" << QList<A>{} << 0 << "01" << false;
    }
    void consent()
    {
        QFETCH(QString, stored);
        QFETCH(QList<Dialogs::Answer>, answers);
        QFETCH(int, questions);
        QFETCH(QString, after);
        QFETCH(bool, uploads);
        InstallFixture fx;
        fx.quietSettings();
        if (stored.isEmpty())
            QFile::remove(settingsFilePath(fx.inst.SettingsApp()));
        else
            SaveSetting(fx.inst.SettingsApp(), "INI", "DLメンテナンスのUpLoad", stored);
        SaveSetting(fx.inst.SettingsApp(), "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度", "0");
        SaveSetting(fx.inst.SettingsApp(), "mainte", "mainte.flg", "0120");
        SaveSetting(fx.inst.SettingsApp(), "setup", "path", fx.setup());
        PyFtpServer server(serverArgs());
        server.writeFile("www/f.dat", patternBytes(100));
        server.writeFile("www/itest.txt", patternBytes(2000));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", "f.dat", "", 100}});
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        dialogs.answers = answers;
        InstallRun(fx.inst, fw.w);
        QCOMPARE(dialogs.boxes.size(), questions);
        if (questions) {
            QCOMPARE(dialogs.boxes[0].text,
                     QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞした情報を送信しますか。\r\n\r\nﾀﾞｳﾝﾛｰﾄﾞを行った履歴情報のみ送信します。\r"
                                    "その他のﾌｧｲﾙなどには一切影響ございません。"));
            QCOMPARE(dialogs.boxes[1].text, QStringLiteral("今後もこのﾒｯｾｰｼﾞを表示しますか。"));
            QCOMPARE(dialogs.boxes[1].buttons, Dialogs::Buttons::YesNo);
            QCOMPARE(dialogs.boxes[0].title, QStringLiteral("確認"));
        }
        QCOMPARE(GetSetting(fx.inst.SettingsApp(), "INI", "DLメンテナンスのUpLoad"), after);
        QCOMPARE(QFileInfo::exists(server.path("www/dload_000123.mdb")), uploads);
        if (uploads) {
            QCOMPARE(server.readFile("www/dload_000123.mdb"), readFile(fx.listPath()));
            QVERIFY(fw.w.txtLog().endsWith(QStringLiteral("UL終了 ")));
        }
        QVERIFY(fw.w.txtLog().contains(QStringLiteral("DL終了")));
    }

    // A failed line check after a good installation ends the program; the
    // installation's download log is still written.
    void failedCheckAfterInstall()
    {
        InstallFixture fx;
        fx.quietSettings(QStringLiteral("11"), QStringLiteral("0100"));
        PyFtpServer server(serverArgs());
        server.writeFile("www/f.dat", patternBytes(100));
        server.writeFile("www/allteishi.txt", "stop");
        server.writeFile("www/itest.txt", patternBytes(100));
        QVERIFY2(server.start(), qPrintable(server.error()));
        fx.writeList({{site(), "www/", "", "f.dat", "", 100}});
        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        QVERIFY_THROWS_EXCEPTION(EndProgram, InstallRun(fx.inst, fw.w));
        QCOMPARE(fx.readRows()[0].progress, 2);
        QVERIFY(InstallFixture::downloadLog(fx.dload()).contains(QStringLiteral("DL終了")));
        QVERIFY(!askedToRestart(dialogs));
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text,
                 QStringLiteral("サイトにallteishi.txtがあり自動で削除できませんでした。調査が必要です。"));
    }
};

QTEST_GUILESS_MAIN(TstInstallRun)
#include "tst_installrun.moc"
