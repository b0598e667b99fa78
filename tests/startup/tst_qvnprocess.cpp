// The qvn executable started as a user or a scheduler starts it, in a sandbox
// installation, in console mode.
#include "platform/os/codepage.h"
#include "platform/os/process.h"
#include "support/pyftpserver.h"
#include "support/sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>
#include <QTest>

using namespace qvn;
using qvn::test::PyFtpServer;
using qvn::test::Sandbox;

class TstQvnProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("QVN_BIN").isEmpty(), "QVN_BIN must name the qvn executable");
    }

    void emptyCommandLineIsRefused()
    {
        Sandbox sb;
        const auto r = sb.run({});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("[確認] ダウンロードができません。起動を確認してください。")));
        QCOMPARE(r.out, QString());
    }

    void missingWorkgroupFileIsRefused()
    {
        Sandbox sb;
        QFile::remove(sb.sys() + QStringLiteral("/qvsys.mdw"));
        const auto r = sb.run({QStringLiteral("0")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("システム(qvsys.mdw) ファイルありません。")));
    }

    void secondInstanceIsRefused()
    {
        Sandbox sb;
        // Hold the per-user instance lock the way a running qvn does.
        qputenv("XDG_RUNTIME_DIR", sb.runtimeDir().toLocal8Bit());
        QLockFile lock(SingleInstance::lockPath());
        QVERIFY(lock.tryLock(0));
        const auto r = sb.run({QStringLiteral("0")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("既に [Qvn] は起動されています。")));
        lock.unlock();
        sb.writeSysFile(QStringLiteral("qvp000000.dat"), "d");
        QCOMPARE(sb.run({QStringLiteral("0")}).exitCode, 0);  // free again once the first has ended
    }

    void modeZeroRunsNothing()
    {
        Sandbox sb;
        sb.writeQvIni({QStringLiteral("プログラム=123"), QStringLiteral("レジストリ=T")});
        sb.writeSysFile(QStringLiteral("qvp000123.dat"), "d");
        const auto r = sb.run({QStringLiteral(" 0 ")});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, QString());
    }

    void badInputIsRefusedBeforeTheWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("qvIni");
        QTest::addColumn<QString>("message");
        QTest::addRow("letters") << QStringList{"abc"} << QByteArray() << "起動番号が正しくありません: [abc]";
        QTest::addRow("out-of-range") << QStringList{"40000"} << QByteArray() << "起動番号が正しくありません: [40000]";
        QTest::addRow("two-words") << QStringList{"1", "2"} << QByteArray() << "起動番号が正しくありません: [1 2]";
        QTest::addRow("undecodable-qv-ini") << QStringList{"0"} << QByteArray("\x83\x76\x83\r\n\x82")
                                             << "qv.ini を読めません";
        QTest::addRow("program-not-a-number") << QStringList{"0"} << QByteArray("\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80=12x\r\n")
                                               << "プログラム が整数ではありません: 12x";
        QTest::addRow("registry-leaves-its-folder") << QStringList{"0"}
                                                    << QByteArray("\x83\x8c\x83\x57\x83\x58\x83\x67\x83\x8a=../x\r\n")
                                                    << "レジストリ に \\ / .. は使えません: ../x";
    }
    void badInputIsRefusedBeforeTheWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, qvIni);
        QFETCH(QString, message);
        Sandbox sb;
        if (!qvIni.isEmpty())
            sb.writeSysFile(QStringLiteral("qv.ini"), qvIni);
        const auto r = sb.run(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.out, QString());  // nothing ran
    }

    void badQvnConfIsRefused()
    {
        Sandbox sb;
        sb.writeSysFile(QStringLiteral("qvn.conf"), "[ui]\nmode=console\n[ports]\nftp=none\n");
        const auto r = sb.run({QStringLiteral("0")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains(QStringLiteral("qvn.conf")));
    }

    void helpAndVersionAnswerAndExitZero_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("answer");
        QTest::addRow("help") << "--help" << "Usage: qvn N";
        QTest::addRow("h") << "-h" << "Usage: qvn N";
        QTest::addRow("version") << "--version" << "qvn 2013.911.1\n";
    }
    void helpAndVersionAnswerAndExitZero()
    {
        // Answered before anything else: no qvn.conf, qv.ini or qvsys.mdw is needed.
        QFETCH(QString, option);
        QFETCH(QString, answer);
        Sandbox sb;
        QFile::remove(sb.sys() + QStringLiteral("/qvsys.mdw"));
        QFile::remove(sb.sys() + QStringLiteral("/qvn.conf"));
        const auto r = sb.run({option});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(answer), qPrintable(r.out));
        QCOMPARE(r.err, QString());
        // Beside a run mode they are no option: the command line is read as a number.
        const auto mixed = Sandbox().run({QStringLiteral("1"), option});
        QCOMPARE(mixed.exitCode, 2);
        QVERIFY2(mixed.err.contains(QStringLiteral("起動番号が正しくありません")), qPrintable(mixed.err));
    }

    void missingQvnConfIsSaidOnce()
    {
        Sandbox sb;
        QFile::remove(sb.sys() + QStringLiteral("/qvn.conf"));
        sb.writeQvIni({QStringLiteral("プログラム=5")});
        sb.writeSysFile(QStringLiteral("qvp000005.dat"), "d");
        const auto r = sb.run({QStringLiteral("0")});
        QCOMPARE(r.exitCode, 0);  // the defaults apply
        const QString said = QStringLiteral("qvn.conf がありません: ") + sb.sys() + QStringLiteral("/qvn.conf");
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QCOMPARE(r.err.count(QStringLiteral("qvn.conf がありません")), 1);
    }

    void settingMessagesNameFileAndKey()
    {
        Sandbox sb;
        sb.writeSysFile(QStringLiteral("qvn.conf"), "[ui]\nmode=console\n[transfer]\nconnections=99\n");
        auto r = sb.run({QStringLiteral("0")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("[transfer] connections=99")), qPrintable(r.err));
        QVERIFY2(r.err.contains(sb.sys() + QStringLiteral("/qvn.conf")), qPrintable(r.err));

        Sandbox ini;
        ini.writeQvIni({QStringLiteral("プログラム=12x")});
        r = ini.run({QStringLiteral("0")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("プログラム が整数ではありません: 12x")), qPrintable(r.err));
        QVERIFY2(r.err.contains(ini.sys() + QStringLiteral("/qv.ini")), qPrintable(r.err));
    }

    void uiEnvironmentChoosesTheView()
    {
        // QVN_UI wins over qvn.conf: a scheduler forces the console whatever the file says.
        Sandbox sb;
        sb.writeSysFile(QStringLiteral("qvn.conf"), "[ui]\nmode=window\n");
        sb.writeQvIni({QStringLiteral("プログラム=5")});
        sb.writeSysFile(QStringLiteral("qvp000005.dat"), "d");
        QProcess p;
        QProcessEnvironment env = sb.environment();
        env.insert(QStringLiteral("QVN_UI"), QStringLiteral("console"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("nonexistent-platform"));
        p.setProcessEnvironment(env);
        p.start(sb.sys() + QStringLiteral("/qvn"), {QStringLiteral("0")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);  // no window was made (that platform plug-in does not exist)
        env.insert(QStringLiteral("QVN_UI"), QStringLiteral("fancy"));
        p.setProcessEnvironment(env);
        p.start(sb.sys() + QStringLiteral("/qvn"), {QStringLiteral("0")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("QVN_UI=fancy")));
    }

    void unknownKeysWarnAndStartGoesOn()
    {
        Sandbox sb;
        sb.writeQvIni({QStringLiteral("プログラム=5"), QStringLiteral("x=1,y=2")});
        sb.writeSysFile(QStringLiteral("qvp000005.dat"), "d");
        const auto r = sb.run({QStringLiteral("0")});
        QCOMPARE(r.exitCode, 0);
        const QString warn = QStringLiteral("[確認] 予期しない select 文です。[qvdmodu] 3 (main) ftx0 = ");
        QCOMPARE(r.err, warn + QStringLiteral("x\n") + warn + QStringLiteral("y\n"));
    }

    void runErrorEndsWithLogAndStatus()
    {
        // The settings store cannot be written (its folder's place is taken by a file): the
        // check's closing write fails, and the run ends with the reason in the log box, on
        // standard output and in the day's download log.
        Sandbox sb;
        sb.writeQvIni({QStringLiteral("プログラム=7")});
        sb.writeSysFile(QStringLiteral("qvp000007.dat"), "d");
        QDir(sb.configHome()).removeRecursively();
        QFile blocker(sb.configHome());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto r = sb.run({QStringLiteral("1")});
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.out.contains(QStringLiteral("ｴﾗｰ: 設定ファイルに書き込めません")), qPrintable(r.out));
        const QStringList logs = QDir(sb.dload()).entryList({QStringLiteral("*Download.Log")});
        QCOMPARE(logs.size(), 1);
        QFile log(sb.dload() + QStringLiteral("/") + logs[0]);
        QVERIFY(log.open(QIODevice::ReadOnly));
        setAnsiCodePage(QStringLiteral("CP932"));
        QVERIFY(log.readAll().contains(encodeAnsi(QStringLiteral("ｴﾗｰ: 設定ファイルに書き込めません")).value()));
    }

    void programFolderWithoutSys()
    {
        // The download folder is found from the "sys" in the program's path: a program
        // folder without it is a configuration error, said plainly.
        Sandbox sb;
        const QString bin = sb.base() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        for (const char *f : {"qvn", "qvsys.mdw", "qvn.conf"})
            QVERIFY(QFile::copy(sb.sys() + QStringLiteral("/") + QLatin1String(f), bin + QStringLiteral("/") + QLatin1String(f)));
        QProcess p;
        p.setProcessEnvironment(sb.environment());
        p.start(bin + QStringLiteral("/qvn"), {QStringLiteral("1")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 3);
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("sys がないため")));
    }

    void interruptPressesCancel()
    {
        // A login that the server never answers: Ctrl-C presses the cancel button and the
        // run comes to its end instead of waiting out the 600-second limit.
        PyFtpServer server({QStringLiteral("--silent"), QStringLiteral("PASS"), QStringLiteral("--account"),
                            QStringLiteral("jx-isv01:47qhn615wz")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        Sandbox sb;
        sb.writeQvIni({QStringLiteral("プログラム=4")});
        sb.writeSysFile(QStringLiteral("qvp000004.dat"), "d");
        sb.writeSysFile(QStringLiteral("qvn.conf"), QStringLiteral("[sites]\nhost1=127.0.0.1\nhost2=127.0.0.1\n"
                                                                   "[ports]\nftp=%1\n[ui]\nmode=console\n")
                                                        .arg(server.port())
                                                        .toUtf8());
        QProcess p;
        p.setProcessEnvironment(sb.environment());
        p.start(sb.sys() + QStringLiteral("/qvn"), {QStringLiteral("1")});
        QVERIFY(p.waitForStarted());
        const auto stop = qScopeGuard([&p] { p.kill(); p.waitForFinished(5000); });
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("331") && t.elapsed() < 20000 && p.waitForReadyRead(500))
            out += p.readAllStandardOutput();
        QVERIFY2(out.contains("331"), out.constData());  // waiting for the password's answer
        const auto pid = static_cast<pid_t>(p.processId());
        QVERIFY(pid > 0);
        ::kill(pid, SIGINT);
        if (p.state() != QProcess::NotRunning)
            QVERIFY(p.waitForFinished(30000));
        out += p.readAllStandardOutput();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(out.contains("接続を閉じました."));
        QVERIFY(t.elapsed() < 60000);
    }

    void secondInterruptEndsAtOnce()
    {
        // The installation's first question waits for an answer on standard input; a
        // first Ctrl-C only presses cancel, a second one ends the process at once.
        Sandbox sb;
        sb.writeQvIni({QStringLiteral("プログラム=4")});
        sb.writeSysFile(QStringLiteral("qvp000004.dat"), "d");
        QProcess p;
        p.setProcessEnvironment(sb.environment());
        p.setReadChannel(QProcess::StandardError);
        p.start(sb.sys() + QStringLiteral("/qvn"), {QStringLiteral("2")});
        QVERIFY(p.waitForStarted());
        const auto stop = qScopeGuard([&p] { p.kill(); p.waitForFinished(5000); });
        QByteArray err;
        QElapsedTimer t;
        t.start();
        while (!err.contains("[Y/n]") && t.elapsed() < 20000 && p.waitForReadyRead(500))
            err += p.readAllStandardError();
        QVERIFY2(err.contains("[Y/n]"), err.constData());
        const auto pid = static_cast<pid_t>(p.processId());
        QVERIFY(pid > 0);
        ::kill(pid, SIGINT);
        QTest::qWait(300);  // two signals sent back to back would arrive as one
        QCOMPARE(p.state(), QProcess::Running);  // still waiting for its answer
        ::kill(pid, SIGINT);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
    }

    void logBoxGoesToStandardOutput()
    {
        // A run that cannot go on says why in the log box, on stdout, and the process
        // does not claim success: here the collection run, on a machine without the
        // in-house server it collects into.
        Sandbox sb;
        sb.writeQvIni({QStringLiteral("プログラム=9")});
        sb.writeSysFile(QStringLiteral("qvp000009.dat"), "d");
        const auto r = sb.run({QStringLiteral("13")});
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.out.contains(QStringLiteral("更新情報データベースが見つかりません。")), qPrintable(r.out));
    }

    // [ui] mode=auto with a display named but not there: the run goes on in the
    // console (its log box on stdout) and says why on stderr, instead of the window
    // system's start ending the process.
    void unreachableDisplayFallsBackToConsole()
    {
        QFile sockets(QStringLiteral("/proc/net/unix"));
        QVERIFY(sockets.open(QIODevice::ReadOnly));
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X99")) || sockets.readAll().contains("X11-unix/X99"))
            QSKIP("an X server is listening on display :99");
        Sandbox sb;
        sb.writeQvIni({QStringLiteral("プログラム=9")});
        sb.writeSysFile(QStringLiteral("qvp000009.dat"), "d");
        sb.writeSysFile(QStringLiteral("qvn.conf"), "[ui]\nmode=auto\n[system]\nshutdown_command=/bin/true\n");
        QProcessEnvironment env = sb.environment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the platform Qt picks itself
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(sb.base());
        p.start(sb.sys() + QStringLiteral("/qvn"), {QStringLiteral("13")});
        QVERIFY(p.waitForStarted(10000));
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 3);
        QVERIFY2(out.contains(QStringLiteral("更新情報データベースが見つかりません。")), qPrintable(out));
        QVERIFY2(err.contains(QStringLiteral("コンソールで実行します")) && err.contains(QStringLiteral(":99")), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TstQvnProcess)
#include "tst_qvnprocess.moc"
