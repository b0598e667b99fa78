/*
 * Checks the D000F window through its public members: the captions and enabled states it starts
 * with, how AddLog grows and clears the log text and which signals it emits, that the cancel flag
 * stays at -1 once set, and the names the three static Translate functions give to numeric codes.
 * Each slot builds its own window, so no state passes between tests. The data-driven slots pair a
 * _data function that adds rows with a body that fetches them by column name.
 */
#include "window/d000f.h"

#include <QSignalSpy>
#include <QTest>

using namespace qvn;

class TstWindow : public QObject
{
    Q_OBJECT
private slots:
    void startValues()
    {
        D000F w;
        QCOMPARE(w.Caption, QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞ"));
        // Each label is paired with the caption it must start with, and the pairs are compared in
        // one loop; the expected texts go through fromUtf8, so the half-width katakana must match
        // exactly.
        const std::pair<UiLabel *, const char *> labels[] = {
            {&w.lblFileName, "FileName"}, {&w.Label9, "ﾊﾞｲﾄ数:"}, {&w.lblCount, "0"}, {&w.Label2, "転送割合:"},
            {&w.lblPercent, "0"}, {&w.Label8, "転送ﾚｰﾄ:"}, {&w.lblRate, "0"}, {&w.Label4, "開始時刻:"},
            {&w.lblStart, "0"}, {&w.Label1, "残り時間:"}, {&w.lblTime, "0"}, {&w.FrameLog, "ﾛｸﾞ / 応答 / ﾘｽﾄ"}};
        for (const auto &[label, caption] : labels)
            QCOMPARE(label->Caption(), QString::fromUtf8(caption));
        QCOMPARE(w.cmdCancel.Caption(), QStringLiteral("中止"));
        QVERIFY(w.cmdCancel.Enabled());
        QCOMPARE(w.Command1.Caption(), QStringLiteral("ﾘｽﾄを元に実行"));
        QCOMPARE(w.Command3.Caption(), QStringLiteral("ﾁｪｯｸ"));
        QVERIFY(!w.Command1.Enabled());
        QVERIFY(!w.Command3.Enabled());
        // Both transfer timers, indexes 0 and 1, start disabled with a 60000 ms interval.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(w.xferTimer(i).Interval(), 60000);
            QVERIFY(!w.xferTimer(i).Enabled());
        }
        QCOMPARE(w.intCancel, qint16(0));
        QCOMPARE(w.txtLog(), QString());
        // showVersion writes the version text into Label(1); nothing here checks that caption
        // before the call.
        w.showVersion();
        QCOMPARE(w.Label(1).Caption(), QStringLiteral("2013.911.1"));
    }

    void addLogLimit_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("emptied");
        // The limit is judged on the text already in the log, not on the result: at 16000
        // characters the 3-character line is still appended, giving 16003, while at 16001 the log
        // is cleared first.
        QTest::addRow("empty") << 0 << false;
        QTest::addRow("at-16000") << 16000 << false;
        QTest::addRow("16001") << 16001 << true;
        QTest::addRow("far-over") << 40000 << true;
    }
    void addLogLimit()
    {
        QFETCH(int, before);
        QFETCH(bool, emptied);
        D000F w;
        // A zero skips the filler, so the "empty" row starts from no text at all.
        if (before)
            w.AddLog(QString(before, u'x'));
        // The spy is attached after the filler, so it counts only a clear caused by the next
        // AddLog.
        QSignalSpy cleared(&w, &D000F::logCleared);
        w.AddLog(QStringLiteral("行\r\n"));
        QCOMPARE(cleared.count(), emptied ? 1 : 0);
        // A cleared log holds only the new line; otherwise the filler stays in front of it.
        const QString expected = (emptied ? QString() : QString(before, u'x')) + QStringLiteral("行\r\n");
        QCOMPARE(w.txtLog(), expected);
    }

    void addLogAppendsExactly()
    {
        D000F w;
        QSignalSpy appended(&w, &D000F::logAppended);
        w.AddLog(QStringLiteral("a"));
        w.AddLog(QString());
        w.AddLog(QStringLiteral("b\r\n"));
        QCOMPARE(w.txtLog(), QStringLiteral("ab\r\n"));
        QCOMPARE(appended.count(), 2);  // the empty text changes nothing
    }

    void cancelStaysSet()
    {
        D000F w;
        // Emitting clicked directly tests the connection from the button to the cancel handler,
        // not only the handler itself.
        emit w.cmdCancel.clicked();
        QCOMPARE(w.intCancel, qint16(-1));
        // A second cancel through the handler must keep -1 rather than toggle or reset the flag.
        w.cmdCancel_Click();
        QCOMPARE(w.intCancel, qint16(-1));
    }

    void names_data()
    {
        QTest::addColumn<int>("kind");  // 0 command, 1 status, 2 state
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addRow("cmd-0") << 0 << 0 << "UserCommand";
        QTest::addRow("cmd-6") << 0 << 6 << "Stru";
        QTest::addRow("cmd-12") << 0 << 12 << "Smnt";
        QTest::addRow("cmd-14") << 0 << 14 << "Retr";
        QTest::addRow("cmd-25") << 0 << 25 << "Mkd";
        QTest::addRow("cmd-28") << 0 << 28 << "Nlst";
        QTest::addRow("cmd-34") << 0 << 34 << "Size";
        // Codes past the last command (35 here) and negative codes fall back to "Unable to
        // resolve: " followed by the number.
        QTest::addRow("cmd-35") << 0 << 35 << "Unable to resolve: 35";
        QTest::addRow("cmd-minus-1") << 0 << -1 << "Unable to resolve: -1";
        QTest::addRow("status-0") << 1 << 0 << "OK";
        QTest::addRow("status-1") << 1 << 1 << "Working";
        QTest::addRow("status-2") << 1 << 2 << "Error";
        QTest::addRow("status-3") << 1 << 3 << "Unable to resolve: 3";
        QTest::addRow("state-0") << 2 << 0 << "Closed";
        QTest::addRow("state-3") << 2 << 3 << "Closing";
        QTest::addRow("state-4") << 2 << 4 << "Unable to resolve: 4";
    }
    void names()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QString, name);
        const QString got = kind == 0 ? D000F::TranslateCommand(code)
                            : kind == 1 ? D000F::TranslateStatus(code) : D000F::TranslateState(code);
        QCOMPARE(got, name);
    }

    void allCommandNames()
    {
        const QStringList expected = QStringLiteral(
            "UserCommand User Pass Account Cwd Cdup Stru Quit Rein Port Pasv Type Smnt Mode Retr Stor Stou Appe "
            "Allo Rest Rnfr Rnto Abor Dele Rmd Mkd Pwd List Nlst Site Syst Stat Help Noop Size").split(u' ');
        // Index i must give the i-th name, so the 35 names fix the whole order from 0 to 34.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(D000F::TranslateCommand(i), expected[i]);
    }
};

QTEST_GUILESS_MAIN(TstWindow)
#include "tst_window.moc"
