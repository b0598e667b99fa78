// Times measured over real transfers while midnight falls inside them: the clock of
// seconds since midnight goes back to 0 there, and a measurement taken across it still
// counts the time that really passed. A throttled pyftpdlib serves the files; the
// program's clock starts shortly before midnight and then runs at the real pace.
#include "common/installation.h"
#include "ftp/ftpsession.h"
#include "install/rowfetch.h"
#include "support/fakeclock.h"
#include "support/ftpwindow.h"
#include "support/pyftpserver.h"
#include "lists/linespeed.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QString::fromLatin1(PyFtpServer::kUser);
const QString kPass = QString::fromLatin1(PyFtpServer::kPassword);
constexpr int kRate = 20000;    // the server's throttle, bytes a second
constexpr int kSize = 60000;    // about three seconds at that rate
}  // namespace

class TstMidnightWaits : public QObject
{
    Q_OBJECT
private slots:
    void measuredRate_data();
    void measuredRate();
};

void TstMidnightWaits::measuredRate_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QTime>("start");
    // The same fetch in the afternoon shows what the measurement gives without midnight.
    for (const char *what : {"line-check", "row-fetch"}) {
        QTest::addRow("%s-afternoon", what) << QString::fromLatin1(what) << QTime(15, 0, 0);
        QTest::addRow("%s-across-midnight", what) << QString::fromLatin1(what) << QTime(23, 59, 58, 500);
    }
}

// The line check's speed and a row fetch's seconds (as the speed they give) over a
// transfer of about three seconds.
void TstMidnightWaits::measuredRate()
{
    QFETCH(QString, what);
    QFETCH(QTime, start);
    PyFtpServer server({QStringLiteral("--throttle"), QString::number(kRate)});
    server.writeFile(QStringLiteral("www/itest.txt"), patternBytes(kSize));
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/base/sys")));
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/base/Dload")));
    Installation inst;
    inst.AppPath = dir.path() + QStringLiteral("/base/sys");
    inst.SiteIndex = 1;

    FtpWindow fw(server.port());
    fw.w.intRunmode = 1;
    RunningClock clock(QDateTime(QDate(2026, 12, 12), start));
    QCOMPARE(FtpLogin(fw.w, kHost, kUser, kPass), qint16(0));
    qint64 rate = 0;
    if (what == u"line-check") {
        rate = CheckLineSpeed(inst, fw.w, kHost, kUser, kPass);
    } else {
        const QString local = LocalDownloadFolder(inst) + QStringLiteral("itest.txt");
        const install::FetchResult r = install::FetchFile(fw.w, {kHost, kUser, kPass}, QStringLiteral("www/itest.txt"),
                                                          local, kSize, false, [](const install::RowWrite &) {});
        QVERIFY(r.complete);
        QVERIFY2(r.seconds > 1 && r.seconds < 60, qPrintable(QString::number(r.seconds)));
        rate = qint64(r.size / r.seconds);
    }
    FtpLogout(fw.w, kHost, kUser, kPass);
    QVERIFY2(rate > kRate / 4 && rate < kRate * 2, qPrintable(QString::number(rate)));
}

QTEST_GUILESS_MAIN(TstMidnightWaits)
#include "tst_midnightwaits.moc"
