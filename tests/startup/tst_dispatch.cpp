/*
 * Drives Dispatch with a handler table whose entries only record their names. It checks which
 * handlers run for each run mode, depending on whether the customer data file exists. All cases
 * share one installation that points at a temporary directory with program number 123. Before each
 * Dispatch call a case deletes the data file and, when the row asks for it, creates it empty, so
 * the outcome depends only on whether the file is present.
 */
#include "common/installation.h"
#include "startup/dispatch.h"
#include "lists/sites.h"
#include "window/d000f.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qvn;

class TstDispatch : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Set up once in initTestCase; the data file path is built from its AppPath and ProgramNo.
    Installation m_inst;

    // A table whose handlers record their calls.
    RunHandlers recorder(QStringList *calls)
    {
        RunHandlers h;
        // Records the mode as well, so the pre-run check with mode 10 can be told apart from the
        // mode that was asked for.
        h.UpdateCheck = [calls](Installation &, D000F &, int mode) { *calls << QStringLiteral("UpdateCheck %1").arg(mode); };
        h.InstallRun = [calls](Installation &, D000F &) { *calls << QStringLiteral("InstallRun"); };
        h.CollectRun = [calls](Installation &, D000F &) { *calls << QStringLiteral("CollectRun"); };
        h.RunPublishing = [calls](Installation &, D000F &) { *calls << QStringLiteral("RunPublishing"); };
        return h;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_inst.AppPath = m_dir.path();
        m_inst.ProgramNo = 123;
    }

    void customerDataFileName()
    {
        QCOMPARE(CustomerDataFilePath(m_inst), m_inst.AppPath + QStringLiteral("/qvp000123.dat"));
        // The name the pre-run looks for is the name the update check saves, for any number.
        m_inst.ProgramNo = -123;
        QCOMPARE(CustomerDataFilePath(m_inst), m_inst.AppPath + QStringLiteral("/") + CustomerDataName(m_inst.ProgramNo));
        // A negative number keeps its minus sign before the six zero-padded digits, so -123 gives
        // qvp-000123.dat.
        QCOMPARE(CustomerDataFilePath(m_inst), m_inst.AppPath + QStringLiteral("/qvp-000123.dat"));
        // Restored because later tests build the data file path from this number.
        m_inst.ProgramNo = 123;
    }

    void chooses_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("dataFile");
        QTest::addColumn<QStringList>("calls");
        // Comes first whenever the data file is missing for modes 1, 2, 3, 7, 10, 13, -7 and
        // -32768; modes 4, 5, 6, 8 and 129 skip it.
        const QString pre = QStringLiteral("UpdateCheck 10");
        QTest::addRow("1-present") << 1 << true << QStringList{"UpdateCheck 1"};
        QTest::addRow("1-missing") << 1 << false << QStringList{pre, "UpdateCheck 1"};
        QTest::addRow("7-missing") << 7 << false << QStringList{pre, "UpdateCheck 7"};
        QTest::addRow("2-missing") << 2 << false << QStringList{pre, "InstallRun"};
        QTest::addRow("3-missing") << 3 << false << QStringList{pre, "CollectRun"};
        QTest::addRow("13-missing") << 13 << false << QStringList{pre, "CollectRun"};
        QTest::addRow("5-missing-no-test") << 5 << false << QStringList{"RunPublishing"};
        QTest::addRow("4") << 4 << false << QStringList{"RunPublishing"};
        QTest::addRow("6") << 6 << false << QStringList{"RunPublishing"};
        QTest::addRow("8") << 8 << false << QStringList{"RunPublishing"};
        QTest::addRow("129") << 129 << false << QStringList{"RunPublishing"};
        // With the file present, modes 0 and -13 call no handler, and Dispatch still returns true.
        QTest::addRow("0-present") << 0 << true << QStringList{};
        QTest::addRow("10-missing") << 10 << false << QStringList{pre};
        QTest::addRow("minus-7-missing") << -7 << false << QStringList{pre};
        QTest::addRow("minus-13-present") << -13 << true << QStringList{};
        QTest::addRow("minus-32768-missing") << -32768 << false << QStringList{pre};
    }
    void chooses()
    {
        QFETCH(int, mode);
        QFETCH(bool, dataFile);
        QFETCH(QStringList, calls);
        const QString dat = CustomerDataFilePath(m_inst);
        QFile::remove(dat);
        if (dataFile) {
            QFile f(dat);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        D000F w;
        // The mode is stored as a 16-bit value, so -32768 is the lowest mode a row can test.
        w.intRunmode = qint16(mode);
        QStringList seen;
        QVERIFY(Dispatch(m_inst, w, recorder(&seen)));
        QCOMPARE(seen, calls);
        // Every successful dispatch in these rows leaves the window log empty.
        QCOMPARE(w.txtLog(), QString());
    }

    void missingHandlerIsReported()
    {
        QFile::remove(CustomerDataFilePath(m_inst));
        D000F w;
        w.intRunmode = 2;
        QStringList seen;
        RunHandlers h = recorder(&seen);
        // With this entry null, Dispatch returns false and names the handler in the log, after the
        // pre-run check has already been called.
        h.InstallRun = nullptr;
        QVERIFY(!Dispatch(m_inst, w, h));
        QCOMPARE(seen, QStringList{"UpdateCheck 10"});
        QVERIFY(w.txtLog().contains(QStringLiteral("InstallRun")));
    }
};

QTEST_GUILESS_MAIN(TstDispatch)
#include "tst_dispatch.moc"
