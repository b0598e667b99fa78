// The main operations against vsftpd, a server with its own reading of the protocol:
// login, folder creation, store with lower-case names and SIZE, NLST lookup,
// retrieve with a resume offset, a refused retrieve, logout.
#include "ftp/ftpsession.h"
#include "ftp/remotedir.h"
#include "ftp/transfer.h"
#include "support/ftpwindow.h"
#include "support/pyftpserver.h"
#include "support/vsftpdserver.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

// Runs the main client operations against a real vsftpd instance; the test is skipped when vsftpd
// is not available.
class TstVsftpdInterop : public QObject
{
    Q_OBJECT
private slots:
    void mainOperations();
};

// The steps share one window and session and must run in order. The store creates the file that
// the lookup and the retrieve read, and the failed retrieve comes before the last login and
// logout.
void TstVsftpdInterop::mainOperations()
{
    QString why;
    if (!VsftpdServer::available(&why))
        QSKIP(qPrintable(why));
    VsftpdServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString host = QStringLiteral("127.0.0.1");
    const QString user = QString::fromLatin1(VsftpdServer::kUser);
    const QString pass = QString::fromLatin1(VsftpdServer::kPassword);
    QTemporaryDir dir;
    const QByteArray content = patternBytes(3 << 20, 11);
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    FtpWindow f(server.port());
    const qint16 login = FtpLogin(f.w, host, user, pass);
    QVERIFY2(login == 0, qPrintable(QStringLiteral("login returned %1; log: %2").arg(login).arg(f.w.txtLog())));
    QCOMPARE(MakeRemoteFolders(f.w, QStringLiteral("Pub/Sub/")), true);
    // Repeating the folders in lower case also succeeds, because vsftpd already holds them under
    // lower-case names. Afterwards intMD reads 2.
    QCOMPARE(MakeRemoteFolders(f.w, QStringLiteral("pub/sub/")), true);  // both exist now
    QCOMPARE(f.w.intMD, qint16(2));

    qint32 size = 0;
    // The mixed-case target is stored as pub/sub/data.bin. The reported size is 3 << 20 = 3145728
    // bytes, the whole content.
    QCOMPARE(StoreFile(f.w, host, user, pass, source, QStringLiteral("Pub/Sub/Data.BIN"), size), qint16(0));
    QCOMPARE(size, qint32(content.size()));
    QVERIFY(QFileInfo(server.root() + QStringLiteral("/pub/sub/data.bin")).size() == content.size());

    // The name lookup ignores case and returns the path as the server spells it. An unknown name
    // gives an empty string.
    QCOMPARE(FindRemoteFile(f.w, QStringLiteral("pub/sub/"), QStringLiteral("DATA.bin")),
             QStringLiteral("pub/sub/data.bin"));
    QCOMPARE(FindRemoteFile(f.w, QStringLiteral("pub/sub/"), QStringLiteral("none.bin")), QString());

    // Resume: the local file holds the first 800 bytes and wrong ones after.
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    {
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        // The file holds 800 good bytes and 5000 'x' bytes; after the retrieve it must equal the
        // content exactly, so the 'x' tail is gone.
        t.write(content.left(800) + QByteArray(5000, 'x'));
    }
    // want goes in as 1000, yet the resume count is 800, and want comes back as the full size,
    // 3145728.
    qint32 want = 1000, timeout = 0;
    QCOMPARE(RetrieveFile(f.w, host, user, pass, QStringLiteral("pub/sub/data.bin"), target, want, timeout), qint16(0));
    QCOMPARE(f.w.lngResCount, 800);
    QCOMPARE(want, qint32(content.size()));
    {
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QVERIFY(t.readAll() == content);
    }
    QCOMPARE(f.w.lblPercent.Caption(), QStringLiteral("100%"));

    qint32 none = 0;
    // A missing remote file makes the retrieve return -550.
    QCOMPARE(RetrieveFile(f.w, host, user, pass, QStringLiteral("pub/missing.bin"), dir.filePath(QStringLiteral("m")),
                          none, timeout),
             qint16(-550));
    // A new login succeeds after the failed retrieve. After logout the session's state is Closed.
    QCOMPARE(FtpLogin(f.w, host, user, pass), qint16(0));  // after the failure's abort
    QCOMPARE(FtpLogout(f.w, host, user, pass), qint16(0));
    QCOMPARE(f.ftp->State(), int(FtpState::Closed));
}

QTEST_GUILESS_MAIN(TstVsftpdInterop)
#include "tst_vsftpd_interop.moc"
