// Nothing lost: a process editing every row of a list (and recording events) is killed
// with SIGKILL at random moments; each time the file must pass integrity_check, every
// row must be as before or as after its edit, and the two rows of one event record
// must belong to the same call.
//
// The same executable is the child: "tst_nothinglost --child MODE LIST" runs passes
// until it is killed.
#include "platform/db/database.h"
#include "lists/events.h"
#include "lists/listdb.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

using namespace qvn;

namespace {

constexpr int kRows = 3000;
const QDateTime kBase(QDate(2026, 1, 1), QTime(0, 0));


// The values a row holds after pass p (pass 0: as the list was made).
struct RowState
{
    qint64 pass;
    bool consistent;
};

RowState stateOf(const Recordset &rs)
{
    if (rs.field(QStringLiteral("M900")).toString() == QLatin1String("before"))
        return {0, rs.field(QStringLiteral("L002")).toInt() == 0 && rs.field(QStringLiteral("D001")).isNull()
                       && rs.field(QStringLiteral("I000")).toInt() == 3};
    const qint64 p = rs.field(QStringLiteral("L002")).toLongLong();
    return {p, rs.field(QStringLiteral("M900")).toString() == QStringLiteral("pass-%1").arg(p)
                   && rs.field(QStringLiteral("D001")).toDateTime() == kBase.addSecs(p)
                   && rs.field(QStringLiteral("I000")).toInt() == int(p % 2)};
}

int runChild(const QString &mode, const QString &path)
{
    auto db = OpenListDatabase(Workspace{}, path);
    qint64 pass = 0;
    for (auto rs = db->openRecordset(QStringLiteral("T000")); !rs->eof(); rs->moveNext())
        pass = std::max(pass, stateOf(*rs).pass);
    std::printf("ready\n");
    std::fflush(stdout);
    const bool whole = mode == QLatin1String("whole-pass");
    for (;;) {
        ++pass;
        std::optional<Transaction> t;
        if (whole)
            t.emplace(*db);
        auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
        for (int row = 0; !rs->eof(); rs->moveNext(), ++row) {
            rs->edit();
            rs->setField(QStringLiteral("L002"), pass);
            rs->setField(QStringLiteral("M900"), QStringLiteral("pass-%1").arg(pass));
            rs->setField(QStringLiteral("D001"), kBase.addSecs(pass));
            rs->setField(QStringLiteral("I000"), int(pass % 2));
            rs->update();
            // After every row a line speed: number k, time base + k seconds, so that
            // many kills land inside a call.
            if (!whole) {
                const qint32 k = qint32(pass * 10000 + row);
                RecordEvent(Workspace{}, path, 1, k, kBase.addSecs(k));
            }
        }
        if (t)
            t->commit();
    }
}

void makeList(const QString &path)
{
    auto db = Database::create(Workspace{}, path, ListConnectString());
    CreateListTables(*db);
    Transaction t(*db);
    auto rs = db->openRecordset(QStringLiteral("T000"));
    for (int i = 1; i <= kRows; ++i) {
        rs->addNew();
        rs->setField(QStringLiteral("L000"), i);
        rs->setField(QStringLiteral("M013"), QStringLiteral("f%1.dat").arg(i));
        rs->setField(QStringLiteral("L002"), 0);
        rs->setField(QStringLiteral("I000"), 3);
        rs->setField(QStringLiteral("M900"), QStringLiteral("before"));
        rs->update();
    }
    t.commit();
}

}  // namespace

class TestNothingLost : public QObject
{
    Q_OBJECT
private slots:
    void killDuringPass_data();
    void killDuringPass();
};

void TestNothingLost::killDuringPass_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addRow("row by row, with event records") << "per-row";
    QTest::addRow("whole pass in one transaction") << "whole-pass";
}

void TestNothingLost::killDuringPass()
{
    QFETCH(QString, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("000123.mdb"));
    makeList(path);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int mixed = 0;
    qint64 lastMax = 0;
    QList<qint64> lastPass(kRows, 0);  // each row's pass at the previous check
    for (int kill = 1; kill <= 20; ++kill) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, path});
        QVERIFY(child.waitForStarted());
        QVERIFY2(child.waitForReadyRead(30000), qPrintable(QString::fromLocal8Bit(child.readAllStandardError())));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        const int delay = random.bounded(20, 400);
        QTest::qSleep(delay);
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QString childErr = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(!childErr.contains(QLatin1String("Sanitizer")) && !childErr.contains(QLatin1String("runtime error")),
                 qPrintable(childErr));
        const QString where = QStringLiteral("seed %1, kill %2 after %3 ms").arg(seed).arg(kill).arg(delay);

        auto db = OpenListDatabase(Workspace{}, path);  // rolls back a half-done transaction from its journal
        auto check = db->openRecordset(QStringLiteral("PRAGMA integrity_check"));
        QCOMPARE(check->field(QStringLiteral("integrity_check")).toString(), QStringLiteral("ok"));

        // Every row holds all the values of one edit. A pass edits rows in L000 order and
        // each pass has a higher number, so the passes never rise along the rows, and no
        // row falls behind what it held at the previous check.
        qint64 previous = -1, minPass = LLONG_MAX, maxPass = -1;
        int rows = 0;
        for (auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000")); !rs->eof();
             rs->moveNext(), ++rows) {
            const RowState s = stateOf(*rs);
            QVERIFY2(s.consistent, qPrintable(where + QStringLiteral(": row %1 half edited").arg(rows + 1)));
            QVERIFY2(previous < 0 || s.pass <= previous, qPrintable(where));
            QVERIFY2(s.pass >= lastPass[rows], qPrintable(where + QStringLiteral(": row %1 went back").arg(rows + 1)));
            lastPass[rows] = s.pass;
            previous = s.pass;
            minPass = std::min(minPass, s.pass);
            maxPass = std::max(maxPass, s.pass);
        }
        QCOMPARE(rows, kRows);
        lastMax = maxPass;
        if (maxPass != minPass)
            ++mixed;

        // The two rows of one event record come from the same call.
        auto speed = db->openRecordset(QStringLiteral("SELECT * FROM T001 WHERE A000='速度'"));
        auto end = db->openRecordset(QStringLiteral("SELECT * FROM T001 WHERE A000='チェック終了'"));
        QCOMPARE(speed->recordCount(), end->recordCount());
        if (!speed->eof()) {
            QCOMPARE(speed->recordCount(), 1);
            QCOMPARE(kBase.addSecs(speed->field(QStringLiteral("L000")).toLongLong()),
                     end->field(QStringLiteral("D000")).toDateTime());
        }
        db->close();
    }
    if (mode == QLatin1String("per-row"))
        QVERIFY2(mixed > 0, "no kill landed inside a pass");
    qInfo("%s: %d of 20 kills inside a pass, %lld passes (seed %u)", qPrintable(mode), mixed, lastMax, seed);
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestNothingLost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nothinglost.moc"
