// The limits a download runs under, over FTP (RetrieveFile on the real control) and
// HTTP (URLDownloadToFile), against servers that send without end, send a byte now
// and then, or send more than the caller allows.
#include "ftp/ftpsession.h"
#include "ftp/transfer.h"
#include "platform/crypto/sha256.h"
#include "platform/net/httpdownload.h"
#include "support/files.h"
#include "support/ftpwindow.h"
#include "support/pyftpserver.h"
#include "support/serverprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(qvn::TransferBounds)

using namespace qvn;
using namespace qvn::test;

namespace {
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QString::fromLatin1(PyFtpServer::kUser);
const QString kPass = QString::fromLatin1(PyFtpServer::kPassword);
constexpr qint64 kFileSize = 5000;

TransferBounds bounds(qint64 maxBytes, qint64 minimumRate = 0, int windowSeconds = 1)
{
    return TransferBounds{maxBytes, minimumRate, windowSeconds};
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Presses the window's cancel button if a download is still running after 20 seconds,
// so that a download without a bound fails the test instead of hanging it.
struct Watchdog
{
    QTimer timer;
    bool fired = false;
    explicit Watchdog(qint16 &cancel)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this, &cancel] {
            fired = true;
            cancel = -1;
        });
        timer.start(20000);
    }
};
}  // namespace

class TstDownloadBounds : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString local(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void ftp_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<TransferBounds>("limits");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("size");  // -1: below the bytes of one rate window
        QTest::addColumn<bool>("keepsSession");
        QTest::addRow("endless-stops-one-past-bound")
            << "endless.bin" << bounds(100000) << -11113 << qint64(100001) << true;
        QTest::addRow("exact-size-fits") << "plain.bin" << bounds(kFileSize) << 0 << kFileSize << true;
        QTest::addRow("one-byte-over") << "plain.bin" << bounds(kFileSize - 1) << -11113 << kFileSize << true;
        QTest::addRow("trickle-below-rate") << "trickle.bin" << bounds(-1, 100) << -11114 << qint64(-1) << false;
    }
    void ftp()
    {
        QFETCH(QString, file);
        QFETCH(TransferBounds, limits);
        QFETCH(int, result);
        QFETCH(qint64, size);
        QFETCH(bool, keepsSession);
        PyFtpServer server({"--endless", "endless.bin", "--trickle", "trickle.bin"});
        const QByteArray content = patternBytes(kFileSize, 3);
        for (const char *name : {"endless.bin", "plain.bin", "trickle.bin", "after.bin"})
            server.writeFile(QString::fromLatin1(name), content);
        QVERIFY2(server.start(), qPrintable(server.error()));
        FtpWindow f(server.port());
        QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
        Watchdog watchdog(f.w.intCancel);

        const QString target = local(file);
        qint64 got = -5;
        qint32 timeout = 0;
        // The digest fed as the bytes were written is that of the local file, whole or
        // ended at a bound.
        Sha256 digest;
        digest.add("left from before");
        limits.digest = &digest;
        QCOMPARE(int(RetrieveFile(f.w, kHost, kUser, kPass, file, target, got, timeout, limits)), result);
        QVERIFY(!watchdog.fired);
        QCOMPARE(digest.count(), QFileInfo(target).size());
        QCOMPARE(digest.result(), sha256(readFile(target)));
        if (size >= 0) {
            QCOMPARE(got, size);
            QCOMPARE(QFileInfo(target).size(), size);
        } else {
            QVERIFY2(got < limits.minimumRate * limits.rateWindowSeconds, qPrintable(QString::number(got)));
        }
        if (result == -11114)
            QVERIFY(f.w.txtLog().contains(QStringLiteral("11114 Transfer slower than 100 bytes a second over 1 seconds\r\n")));
        // The bound held for that transfer only. A transfer past its size keeps the
        // session for the next attempt; a too slow one was aborted with its connection.
        QCOMPARE(f.ftp->MaxRetrieveSize, qint64(-1));
        QCOMPARE(f.ftp->State() == FtpState::Connected, keepsSession);
        if (!keepsSession)
            QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
        qint32 size32 = 0;
        QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("after.bin"), local("after.bin"), size32, timeout),
                 qint16(0));
        QCOMPARE(readFile(local("after.bin")), content);
    }

    // A retrieve that resumes (a size given: at 0.8 x size, lowered to what the local
    // file holds) digests the part on disk and then the bytes that arrive: the digest is
    // that of the local file as it ends, also when the part on disk is not the server's.
    void ftpResumedDigest_data()
    {
        QTest::addColumn<QByteArray>("before");  // the local file before the retrieve; empty: none
        QTest::addColumn<qint64>("sizeIn");      // the size handed in; 0: a fresh retrieve
        QTest::addColumn<QByteArray>("after");
        const QByteArray content = patternBytes(kFileSize, 5);
        const QByteArray stale = patternBytes(4500, 8);
        QTest::addRow("fresh-over-an-old-file") << stale << qint64(0) << content;
        QTest::addRow("resumed-at-4000") << content.left(4500) << kFileSize << content;
        QTest::addRow("resumed-over-a-stale-part") << stale << kFileSize << stale.left(4000) + content.mid(4000);
        QTest::addRow("offset-lowered-to-the-file") << content.left(1000) << kFileSize << content;
        QTest::addRow("resumed-at-the-end") << content << qint64(kFileSize * 1.25) << content;
    }
    void ftpResumedDigest()
    {
        QFETCH(QByteArray, before);
        QFETCH(qint64, sizeIn);
        QFETCH(QByteArray, after);
        PyFtpServer server;
        server.writeFile(QStringLiteral("f.bin"), patternBytes(kFileSize, 5));
        QVERIFY2(server.start(), qPrintable(server.error()));
        FtpWindow f(server.port());
        QCOMPARE(FtpLogin(f.w, kHost, kUser, kPass), qint16(0));
        Watchdog watchdog(f.w.intCancel);
        const QString target = local(QStringLiteral("resumed.bin"));
        QFile::remove(target);
        if (!before.isEmpty())
            writeFile(target, before);
        Sha256 digest;
        TransferBounds limits;
        limits.digest = &digest;
        qint64 size = sizeIn;
        qint32 timeout = 0;
        QCOMPARE(RetrieveFile(f.w, kHost, kUser, kPass, QStringLiteral("f.bin"), target, size, timeout, limits), qint16(0));
        QVERIFY(!watchdog.fired);
        QCOMPARE(readFile(target), after);
        QCOMPARE(digest.count(), qint64(after.size()));
        QCOMPARE(digest.result(), sha256(after));
    }

    void http_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<TransferBounds>("limits");
        QTest::addColumn<qint32>("result");
        QTest::addRow("announced-length-over") << "f.bin" << bounds(kFileSize - 1) << HttpErr::DownloadFailure;
        QTest::addRow("exact-size-fits") << "f.bin" << bounds(kFileSize) << 0;
        QTest::addRow("endless-without-length") << "__endless/f.bin" << bounds(1 << 20) << HttpErr::DownloadFailure;
        QTest::addRow("trickle-below-rate") << "__trickle/f.bin" << bounds(-1, 100) << HttpErr::Timeout;
    }
    void http()
    {
        QFETCH(QString, path);
        QFETCH(TransferBounds, limits);
        QFETCH(qint32, result);
        const QString root = m_dir.filePath(QStringLiteral("www"));
        QDir().mkpath(root);
        const QByteArray content = patternBytes(kFileSize, 4);
        writeFile(root + QStringLiteral("/f.bin"), content);
        ServerProcess server(QStringLiteral("httpd.py"), {"--root", root, "--log", m_dir.filePath("http.log")});
        QVERIFY2(server.isRunning(), qPrintable(server.errorText()));
        const QString target = local(QStringLiteral("http.bin"));
        writeFile(target, "older copy");
        qint16 cancel = 0;
        Watchdog watchdog(cancel);
        const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(server.port()).arg(path);
        Sha256 digest;
        limits.digest = &digest;
        QCOMPARE(URLDownloadToFile(url, target, &cancel, 60000, 80, limits), result);
        QVERIFY(!watchdog.fired);
        // A refused body leaves nothing of itself: the older file stays as it was.
        QCOMPARE(readFile(target), result == 0 ? content : QByteArray("older copy"));
        if (result == 0) {
            QCOMPARE(digest.count(), kFileSize);
            QCOMPARE(digest.result(), sha256(content));
        }
    }
};

QTEST_GUILESS_MAIN(TstDownloadBounds)
#include "tst_downloadbounds.moc"
