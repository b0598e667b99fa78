/*
 * Tests how CompleteInstallation acts on the stored mainte.flg value: it starts a follow-up
 * program, asks whether to restart, counts down to a shutdown, or does nothing. Small shell
 * scripts placed where those programs are expected write their arguments into record files, and
 * each test waits for those files or checks that they are absent. ScriptedDialogs records message
 * boxes and beeps and supplies queued answers. setClockForTesting lets a test replace the clock so
 * the countdown runs quickly. init resets the installation, the clock and the records, so each
 * test sees only what it launched itself.
 */
#include "common/installation.h"
#include "install/completion.h"
#include "platform/os/clock.h"
#include "platform/config/config.h"
#include "platform/os/settingsstore.h"
#include "support/files.h"
#include "support/scripteddialogs.h"
#include "window/d000f.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qvn;
using qvn::test::readFile;
using qvn::test::ScriptedDialogs;
using qvn::test::writeFile;

namespace {

// A small program that writes its arguments into a file, standing in for the follow-up
// program, the restarted application and the shutdown command.
void writeRecorder(const QString &path, const QString &record)
{
    // printf prints each argument followed by |, so the arguments -2 and /x/DLOAD/ give
    // "-2|/x/DLOAD/|". The text goes to a .tmp file first and is then moved into place, so a
    // reader never sees half a record.
    writeFile(path, QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record).toUtf8());
    // Only the owner gets the execute bit, which is enough for the test process to launch the
    // script.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Waits (bounded) for a detached recorder to have written its file (it appears whole,
// by a rename); "<none>" when it did not within the time.
QString waitForRecord(const QString &path, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    // Polls every 20 ms until ms has passed. Because the record appears whole, it can be read as
    // soon as it exists.
    while (t.elapsed() < ms) {
        if (QFile::exists(path))
            return QString::fromUtf8(readFile(path));
        QTest::qWait(20);
    }
    return QStringLiteral("<none>");
}

}  // namespace

class TstCompletion : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    Installation m_inst;  // made afresh for each test
    // The folder name contains a space, so every launched path must survive one.
    QString setup() const { return m_dir.path() + QStringLiteral("/App Folder"); }
    QString rec(const char *name) const { return m_dir.path() + QStringLiteral("/") + QLatin1String(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before any setting is saved, so the settings the tests write go under the temporary
        // folder.
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/cfg")).toLocal8Bit());
        const QString sys = setup() + QStringLiteral("/sys");
        QDir().mkpath(sys);
        writeRecorder(sys + QStringLiteral("/qvD.EXE"), rec("followup"));
        writeRecorder(sys + QStringLiteral("/qv.EXE"), rec("restart"));
        writeRecorder(m_dir.path() + QStringLiteral("/poweroff"), rec("shutdown"));
        // Records the setup folder; the expected follow-up arguments are built from it.
        SaveSetting(QStringLiteral("Tqv"), "setup", "path", setup());
    }

    void init()
    {
        m_inst = Installation{};
        m_inst.RegPrefix = QStringLiteral("T");
        m_inst.AppPath = setup() + QStringLiteral("/sys");
        // The path is quoted because the temporary folder could contain spaces; "now" is what the
        // shutdown record expects.
        m_inst.config.shutdownCommand = QStringLiteral("\"%1/poweroff\" now").arg(m_dir.path());
        for (const char *r : {"followup", "restart", "shutdown"})
            QFile::remove(rec(r));
        // An empty function removes any clock an earlier test installed, so the real clock applies
        // again.
        setClockForTesting({});
    }

    void commandLines()
    {
        // A pure function. Backslashes in the first path become slashes. The DLOAD folder sits
        // beside the parent of the second path, so /opt/App/sys gives /opt/App/DLOAD/.
        const auto c = BuildCompletionCommands(QStringLiteral("C:\\App"), QStringLiteral("/opt/App/sys"));
        QCOMPARE(c.followUpProgram, QStringLiteral("C:/App/sys/qvD.EXE"));
        QCOMPARE(c.followUpArguments, (QStringList{"-2", "/opt/App/DLOAD/"}));
        QCOMPARE(c.restartProgram, QStringLiteral("C:/App/sys/qv.EXE"));
        QCOMPARE(c.restartArguments, QStringList{"Mainte"});
    }

    void followUpProgram_data()
    {
        QTest::addColumn<QString>("flg");
        QTest::addRow("0110") << "0110";
        // Even though the last digit is 1 here, the follow-up runs and there is no shutdown,
        // unlike 0101.
        QTest::addRow("0111") << "0111";
    }
    void followUpProgram()
    {
        QFETCH(QString, flg);
        SaveSetting(m_inst.SettingsApp(), "mainte", "mainte.flg", flg);
        ScriptedDialogs boxes;
        D000F w;
        CompleteInstallation(m_inst, w);
        QCOMPARE(waitForRecord(rec("followup")), QStringLiteral("-2|%1/DLOAD/|").arg(setup()));
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(!QFile::exists(rec("shutdown")));
    }

    void restartQuestion_data()
    {
        QTest::addColumn<bool>("useDefault");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("restarted");
        QTest::addRow("default-0100-yes") << true << int(Dialogs::Answer::Yes) << true;
        QTest::addRow("0100-no") << false << int(Dialogs::Answer::No) << false;
    }
    void restartQuestion()
    {
        QFETCH(bool, useDefault);
        QFETCH(int, answer);
        QFETCH(bool, restarted);
        if (useDefault) {  // no stored value: the default 0100 applies
            QFile::remove(settingsFilePath(m_inst.SettingsApp()));
            SaveSetting(m_inst.SettingsApp(), "setup", "path", setup());
        } else {
            SaveSetting(m_inst.SettingsApp(), "mainte", "mainte.flg", QStringLiteral("0100"));
        }
        ScriptedDialogs boxes;
        // Answers are used in the order the boxes appear.
        boxes.answers << Dialogs::Answer(answer);
        D000F w;
        CompleteInstallation(m_inst, w);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞが完了しました。再起動しますか。"));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("確認"));
        QVERIFY(boxes.boxes[0].buttons == Dialogs::Buttons::YesNo);
        QCOMPARE(boxes.beeps, 1);
        if (restarted) {
            QCOMPARE(waitForRecord(rec("restart")), QStringLiteral("Mainte|"));
        } else {
            // Absence can't be waited for, so there is a fixed pause to let a detached launch
            // appear if one was made.
            QTest::qWait(300);
            QVERIFY(!QFile::exists(rec("restart")));
        }
    }

    void nothingToDo_data()
    {
        QTest::addColumn<QString>("flg");
        QTest::addRow("0120") << "0120";
        QTest::addRow("0102") << "0102";
        // A value that is too short or holds letters launches nothing and shows no box.
        QTest::addRow("short") << "01";
        QTest::addRow("letters") << "01ab";
    }
    void nothingToDo()
    {
        QFETCH(QString, flg);
        SaveSetting(m_inst.SettingsApp(), "mainte", "mainte.flg", flg);
        ScriptedDialogs boxes;
        D000F w;
        CompleteInstallation(m_inst, w);
        QTest::qWait(200);
        QVERIFY(boxes.boxes.isEmpty());
        for (const char *r : {"followup", "restart", "shutdown"})
            QVERIFY2(!QFile::exists(rec(r)), r);
    }

    void shutdownAfterCountdown()
    {
        SaveSetting(m_inst.SettingsApp(), "mainte", "mainte.flg", "0101");
        // A clock that moves a tenth of a second at every look, so the 30 seconds pass at once.
        QDateTime now(QDate(2026, 12, 12), QTime(10, 0, 0));
        // The clock moves forward 100 ms at every reading, so the 30 s countdown needs about 300
        // readings. now lives until CompleteInstallation returns.
        setClockForTesting([&now] { return now = now.addMSecs(100); });
        ScriptedDialogs boxes;
        D000F w;
        QStringList shown;
        // Connected before the run starts, so the first caption, "30", is caught.
        connect(&w.lblTime, &UiLabel::changed, [&] { shown << w.lblTime.Caption(); });
        CompleteInstallation(m_inst, w);
        QCOMPARE(waitForRecord(rec("shutdown")), QStringLiteral("now|"));
        QCOMPARE(shown.first(), QStringLiteral("30"));
        QVERIFY(shown.contains(QStringLiteral("1")));
        QVERIFY(!w.lblCount.Visible() && !w.lblStart.Visible() && !w.Label9.Visible());
        QVERIFY(w.lblTime.Visible() && w.lblFileName.Visible());
        QCOMPARE(w.lblFileName.ForeColor(), 0xFF0000);
        QVERIFY(w.lblFileName.Caption().startsWith(QStringLiteral("30秒後に自動的にｼｬｯﾄﾀﾞｳﾝします。")));
        QCOMPARE(boxes.beeps, 1);
    }

    void cancelKeepsMachineRunning()
    {
        SaveSetting(m_inst.SettingsApp(), "mainte", "mainte.flg", "0101");
        D000F w;
        // Parented to w, so the timer goes away with the window. It fires while the countdown is
        // waiting.
        QTimer::singleShot(100, &w, [&w] { emit w.cmdCancel.clicked(); });
        ScriptedDialogs boxes;
        CompleteInstallation(m_inst, w);  // real clock: ends through the cancel button
        QCOMPARE(w.intCancel, qint16(-1));
        QTest::qWait(200);
        QVERIFY(!QFile::exists(rec("shutdown")));
        QVERIFY(!w.lblRate.Visible());
    }

    void countdownAcrossMidnightEnds()
    {
        QDateTime now(QDate(2026, 12, 12), QTime(23, 59, 50));
        // Starting ten seconds before midnight, 30 s of countdown reaches 00:00:20. The bounds
        // show that the countdown still ends after the date changes.
        setClockForTesting([&now] { return now = now.addMSecs(500); });
        ScriptedDialogs boxes;
        D000F w;
        QVERIFY(ShutdownCountdown(w));
        QVERIFY(now.time() > QTime(0, 0, 19) && now.time() < QTime(0, 0, 30));
    }
};

QTEST_GUILESS_MAIN(TstCompletion)
#include "tst_completion.moc"
