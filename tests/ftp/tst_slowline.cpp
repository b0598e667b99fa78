// The minimum-speed watch on simulated lines (support/latencyproxy.py between the
// program and pyftpdlib): a line with a long round trip and ample bandwidth never fails
// a run of many small files, and a line slower than the minimum still fails within the
// watch's 30 seconds (plus the time its rate takes to measure).
#include "ftp/ftpsession.h"
#include "ftp/transfer.h"
#include "support/ftpwindow.h"
#include "support/latencyproxy.h"
#include "support/pyftpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QString::fromLatin1(PyFtpServer::kUser);
const QString kPass = QString::fromLatin1(PyFtpServer::kPassword);
const QString kTooSlow = QStringLiteral("ｴﾗｰ: 30秒間以上、回線速度が最低回線速度を下まわりました。");
constexpr qint32 kInstallMinimum = 50000;  // the installation's minimum when none is set
constexpr qint64 kWatchMs = 30000;
}  // namespace

class TstSlowLine : public QObject
{
    Q_OBJECT
private slots:
    void watch_data();
    void watch();
};

void TstSlowLine::watch_data()
{
    QTest::addColumn<int>("delayMs");    // one way
    QTest::addColumn<int>("rate");       // bytes a second, 0: no limit
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<bool>("tooSlow");
    // 100 ms round trip: each 10 KiB file spends most of its time in handshakes.
    QTest::addRow("long-round-trip-small-files") << 50 << 0 << 10240 << 300 << false;
    QTest::addRow("slow-line-small-files") << 5 << 20000 << 10240 << 300 << true;
    QTest::addRow("slow-line-large-file") << 5 << 20000 << 4000000 << 1 << true;
}

void TstSlowLine::watch()
{
    QFETCH(int, delayMs);
    QFETCH(int, rate);
    QFETCH(int, fileSize);
    QFETCH(int, fileCount);
    QFETCH(bool, tooSlow);

    PyFtpServer server;
    const QByteArray content = patternBytes(fileSize);
    for (int i = 0; i < fileCount; ++i)
        QVERIFY(server.writeFile(QStringLiteral("www/f%1.dat").arg(i), content));
    QVERIFY2(server.start(), qPrintable(server.error()));
    LatencyProxy proxy(server.port(), delayMs, rate);
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    const qint64 trip = proxy.measureRoundTripMs();
    QVERIFY2(trip >= 2 * delayMs - 5 && trip < 2 * delayMs + 500, qPrintable(QString::number(trip)));

    QTemporaryDir local;
    FtpWindow f(proxy.port());
    f.w.lngSpeed = kInstallMinimum;
    QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));

    // Files one after another, as an installation fetches them, for longer than the
    // watch's 30 seconds (or until the watch ends the transfer).
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    qint16 failed = 0;
    while (done < fileCount && clock.elapsed() < kWatchMs + 6000) {
        qint32 size = 0, timeout = 0;
        failed = RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("www/f%1.dat").arg(done),
                              local.filePath(QStringLiteral("f%1.dat").arg(done)), size, timeout);
        if (failed != 0)
            break;
        QCOMPARE(size, fileSize);
        ++done;
    }
    const qint64 elapsed = clock.elapsed();
    if (tooSlow) {
        QVERIFY2(failed != 0, qPrintable(QString::number(done)));
        QVERIFY2(f.w.txtLog().contains(kTooSlow), qPrintable(f.w.txtLog().right(2000)));
        QVERIFY2(elapsed > kWatchMs - 1000 && elapsed < kWatchMs + 6000, qPrintable(QString::number(elapsed)));
    } else {
        QVERIFY2(!f.w.txtLog().contains(kTooSlow), qPrintable(QString::number(elapsed)));
        QCOMPARE(failed, qint16(0));
        QVERIFY2(elapsed > kWatchMs + 5000, qPrintable(QString::number(done)));  // the old watch would have ended it
        QVERIFY(done > 20);
        QCOMPARE(FtpLogout(f.w, kHost, kUser, kPass), qint16(0));
    }
}

QTEST_GUILESS_MAIN(TstSlowLine)
#include "tst_slowline.moc"
