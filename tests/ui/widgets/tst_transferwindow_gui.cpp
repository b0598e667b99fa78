/*
 * Checks TransferWindow, a Qt view built over a D000F model, in two GUI tests. The first prepares
 * the model, builds and shows the window, then reads back its title, label texts, log frame and
 * push buttons. The second builds the view first and then changes the model, checking that log
 * entries and label caption, colour and visibility reach the widgets, and that the cancel click
 * reaches the model.
 */
#include "ui/widgets/transferwindow.h"
#include "window/d000f.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace qvn;

class TstTransferWindowGui : public QObject
{
    Q_OBJECT
private slots:
    void showsEveryControl()
    {
        D000F model;
        // The model is set up before the view exists, so the view must take these captions when it
        // is built.
        model.showVersion();
        model.Label(0).setCaption(QStringLiteral("No.000123"));
        TransferWindow view(model);
        view.show();
        QCOMPARE(view.windowTitle(), QStringLiteral("ﾀﾞｳﾝﾛｰﾄﾞ"));

        QStringList captions;
        for (QLabel *l : view.findChildren<QLabel *>())
            captions << l->text();
        for (const char *c : {"FileName", "ﾊﾞｲﾄ数:", "転送割合:", "転送ﾚｰﾄ:", "開始時刻:", "残り時間:", "No.000123",
                              "2013.911.1"})
            QVERIFY2(captions.contains(QString::fromUtf8(c)), c);
        // Exactly five labels must show "0"; a sixth or a missing one fails.
        QCOMPARE(captions.count(QStringLiteral("0")), 5);

        auto *frame = view.findChild<QGroupBox *>(QStringLiteral("FrameLog"));
        QVERIFY(frame);
        QCOMPARE(frame->title(), QStringLiteral("ﾛｸﾞ / 応答 / ﾘｽﾄ"));
        QVERIFY(view.logBox()->isReadOnly());
        QVERIFY(view.logBox()->styleSheet().contains(QStringLiteral("#008080")));
        QVERIFY(view.logBox()->font().fixedPitch());

        QMap<QString, bool> buttons;
        for (QPushButton *b : view.findChildren<QPushButton *>())
            buttons[b->text()] = b->isEnabled();
        QCOMPARE(buttons.value(QStringLiteral("中止"), false), true);
        // Each default passed to value() is the opposite of the expected state, so a button
        // missing from the map also fails.
        QCOMPARE(buttons.value(QStringLiteral("ﾘｽﾄを元に実行"), true), false);
        QCOMPARE(buttons.value(QStringLiteral("ﾁｪｯｸ"), true), false);
        QCOMPARE(buttons.size(), 3);
    }

    void followsTheModel()
    {
        D000F model;
        TransferWindow view(model);
        model.AddLog(QStringLiteral("DL開始: 1\r\n"));
        model.AddLog(QStringLiteral("二行目"));
        // The entry's "\r\n" shows as a single "\n", and no line break follows the last entry.
        QCOMPARE(view.logBox()->toPlainText(), QStringLiteral("DL開始: 1\n二行目"));

        model.lblTime.setCaption(QStringLiteral("0:0:30"));
        model.lblTime.setForeColor(0xFF0000);
        model.lblCount.setVisible(false);
        QCOMPARE(view.labelFor(model.lblTime)->text(), QStringLiteral("0:0:30"));
        QVERIFY(view.labelFor(model.lblTime)->styleSheet().contains(QStringLiteral("ff0000")));
        QVERIFY(view.labelFor(model.lblCount)->isHidden());

        // An entry of 16001 characters followed by one more leaves only the newest, so the log is
        // emptied when its text grows too long rather than trimmed line by line.
        model.AddLog(QString(16001, u'x'));
        model.AddLog(QStringLiteral("new"));
        QCOMPARE(view.logBox()->toPlainText(), QStringLiteral("new"));

        for (QPushButton *b : view.findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("中止"))
                QTest::mouseClick(b, Qt::LeftButton);
        }
        // Clicking the cancel button sets the model's intCancel to -1.
        QCOMPARE(model.intCancel, qint16(-1));
    }
};

QTEST_MAIN(TstTransferWindowGui)
#include "tst_transferwindow_gui.moc"
