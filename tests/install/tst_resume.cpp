// Safe resume of a row's download under signed delivery: what an attempt brought before
// it ended early waits beside the target (<file>.qvnpart), and the next attempt of the
// run, or the next run, goes on from there with REST; the file takes its name only when
// the whole file's digest is its manifest entry's. Against pyftpdlib (a transfer cut
// short with 226, REST refused) and vsftpd, with the test line proxy resetting the data
// connection in the middle of the file.
#include "common/installation.h"
#include "install/installrun.h"
#include "lists/manifest.h"
#include "platform/crypto/signature.h"
#include "platform/os/settingsstore.h"
#include "support/files.h"
#include "support/ftpwindow.h"
#include "support/installfixture.h"
#include "support/latencyproxy.h"
#include "support/pyftpserver.h"
#include "support/scripteddialogs.h"
#include "support/vsftpdserver.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTimeZone>
#include <QtTest>

#include <memory>

using namespace qvn;
using namespace qvn::test;

namespace {

constexpr int kFileSize = 3 << 20;
const QByteArray kOldCopy = "the copy installed before";

ManifestEntry entryOf(const QByteArray &bytes)
{
    return ManifestEntry{bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
}

bool keepManifest(const InstallFixture &fx, const SigningKeyPair &key, const QString &sitePath, const ManifestEntry &e)
{
    Manifest m;
    m.program = 123;
    m.version = QStringLiteral("7");
    m.expires = QDateTime(QDate(2099, 1, 1), QTime(0, 0), QTimeZone::utc());
    m.entries[sitePath] = e;
    const QString path = fx.dload() + QStringLiteral("000123.manifest");
    QString error;
    if (!writeFile(path, ManifestText(m)))
        return false;
    const auto signature = SignFile(key.privatePem, path, &error);
    return signature && writeFile(path + QStringLiteral(".sig"), SignatureFileText(*signature));
}

QString resumeLine(const QString &local, qint64 offset)
{
    return QStringLiteral("続きから取得します: ") + local + QStringLiteral(" (") + QString::number(offset)
           + QStringLiteral(" バイトから)\r\n");
}

// One installation run over the window's login to port; its log.
QString installOnce(InstallFixture &fx, quint16 port)
{
    fx.inst.config.ftpPort = port;
    FtpWindow fw(port);
    ScriptedDialogs dialogs;
    InstallRun(fx.inst, fw.w);
    return fw.w.txtLog();
}

}  // namespace

class TstResume : public QObject
{
    Q_OBJECT
    SigningKeyPair m_key;
    QByteArray m_file;

    // The fixture with one row (www/upd/big.dat), its old copy installed, and, with
    // keys, the kept manifest naming the file.
    void prepare(InstallFixture &fx, const QString &user, const QString &password, bool keys)
    {
        fx.quietSettings();
        fx.writeList({{InstallFixture::connection(QStringLiteral("127.0.0.1"), user, password), "www/", "upd/",
                       "big.dat", "", kFileSize}});
        QVERIFY(writeFile(fx.dload() + QStringLiteral("big.dat"), kOldCopy));
        if (keys) {
            QVERIFY(keepManifest(fx, m_key, QStringLiteral("www/upd/big.dat"), entryOf(m_file)));
            fx.inst.config.updaterKeys = {m_key.publicKey};
        }
    }

private slots:
    void initTestCase()
    {
        QString error;
        const auto key = GenerateSigningKey(&error);
        QVERIFY2(key, qPrintable(error));
        m_key = *key;
        m_file = patternBytes(kFileSize, 5);
    }

    // The server ends every transfer after 40 % with 226, as a line that drops the rest
    // would look to a server that believes it sent everything, and answers no SIZE (so
    // only the list's size tells the file is short). With an entry each attempt
    // goes on where the last one stopped and the third completes the file; without one
    // every attempt starts from 0 and the row fails after five.
    void sameRun_data()
    {
        QTest::addColumn<bool>("keys");
        QTest::addRow("with-entry") << true;
        QTest::addRow("without-keys") << false;
    }
    void sameRun()
    {
        QFETCH(bool, keys);
        InstallFixture fx;
        const qint64 cut = kFileSize * 2 / 5;
        PyFtpServer server({"--user", "jx-isv01", "--password", "47qhn615wz", "--cut-after", QString::number(cut),
                           "--reply", "SIZE=550 Not available."});
        server.writeFile("www/upd/big.dat", m_file);
        QVERIFY2(server.start(), qPrintable(server.error()));
        prepare(fx, QStringLiteral("jx-isv01"), QStringLiteral("47qhn615wz"), keys);

        const QString log = installOnce(fx, server.port());
        const QString local = fx.dload() + QStringLiteral("big.dat");
        if (keys) {
            QVERIFY2(log.endsWith(QStringLiteral("DL終了")), qPrintable(log));
            QCOMPARE(readFile(local), m_file);
            QCOMPARE(log.count(QStringLiteral("Retrieve:") + local + QStringLiteral(".qvnpart\r\n")), 3);
            QVERIFY2(log.contains(resumeLine(local, cut)), qPrintable(log));
            QVERIFY2(log.contains(resumeLine(local, 2 * cut)), qPrintable(log));
        } else {
            QVERIFY2(log.contains(QStringLiteral("DL中断: ")), qPrintable(log));
            QCOMPARE(readFile(local), kOldCopy);
            QCOMPARE(log.count(QStringLiteral("Retrieve:") + local + QStringLiteral("\r\n")), 5);
            QVERIFY(!log.contains(QStringLiteral("続きから")));
        }
        QVERIFY(!QFileInfo::exists(local + QStringLiteral(".qvnpart")));
        QVERIFY(!QFileInfo::exists(local + QStringLiteral(".qvnpart.id")));
    }

    // The data connection is reset at half the file: the run ends interrupted with the old
    // copy in place and the half beside it; the next run goes on from there (vsftpd,
    // pyftpdlib) and the file is whole. A server that refuses REST gets the file from 0.
    void nextRun_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("resumes");
        QTest::addRow("pyftpdlib") << "pyftpdlib" << true;
        QTest::addRow("pyftpdlib-rest-refused") << "pyftpdlib-no-rest" << false;
        QTest::addRow("vsftpd") << "vsftpd" << true;
    }
    void nextRun()
    {
        QFETCH(QString, server);
        QFETCH(bool, resumes);
        InstallFixture fx;
        std::unique_ptr<PyFtpServer> py;
        std::unique_ptr<VsftpdServer> vs;
        QString user = QStringLiteral("jx-isv01"), password = QStringLiteral("47qhn615wz");
        quint16 port = 0;
        if (server == u"vsftpd") {
            QString why;
            if (!VsftpdServer::available(&why))
                QSKIP(qPrintable(why));
            vs = std::make_unique<VsftpdServer>();
            QVERIFY2(vs->start(), qPrintable(vs->error()));
            QVERIFY(writeFile(vs->root() + QStringLiteral("/www/upd/big.dat"), m_file));
            user = QString::fromLatin1(VsftpdServer::kUser);
            password = QString::fromLatin1(VsftpdServer::kPassword);
            port = vs->port();
        } else {
            QStringList args{"--user", user, "--password", password};
            if (server == u"pyftpdlib-no-rest")
                args << "--reply" << "REST=502 Command not implemented.";
            py = std::make_unique<PyFtpServer>(args);
            py->writeFile("www/upd/big.dat", m_file);
            QVERIFY2(py->start(), qPrintable(py->error()));
            port = py->port();
        }
        LatencyProxy proxy(port, 0);
        const qint64 cut = kFileSize / 2;
        proxy.setCutAfter(cut);
        QVERIFY2(proxy.start(), qPrintable(proxy.error()));
        prepare(fx, user, password, true);
        const QString local = fx.dload() + QStringLiteral("big.dat");

        QString log = installOnce(fx, proxy.port());
        QVERIFY2(log.contains(QStringLiteral("DL中断: ")), qPrintable(log));
        QCOMPARE(readFile(local), kOldCopy);
        // The proxy passes exactly `cut` bytes, but the server's 426 may overtake the
        // last of them on a busy machine, and the transfer is then given up before they
        // are read: the part holds what arrived, never more than the cut.
        const qint64 held = QFileInfo(local + QStringLiteral(".qvnpart")).size();
        QVERIFY2(held > 0 && held <= cut, qPrintable(QString::number(held)));
        QCOMPARE(readFile(local + QStringLiteral(".qvnpart")), m_file.left(held));
        QCOMPARE(fx.readRows().at(0).progress, 1);  // recorded as partly fetched

        log = installOnce(fx, proxy.port());
        QVERIFY2(log.endsWith(QStringLiteral("DL終了")), qPrintable(log));
        QCOMPARE(readFile(local), m_file);
        QVERIFY2(log.contains(resumeLine(local, held)), qPrintable(log));
        // A refused REST costs one attempt that brings nothing, then the whole file.
        QCOMPARE(log.count(QStringLiteral("Retrieve:")), resumes ? 1 : 2);
        QVERIFY(!QFileInfo::exists(local + QStringLiteral(".qvnpart")));
        QVERIFY(!QFileInfo::exists(local + QStringLiteral(".qvnpart.id")));
        QCOMPARE(fx.readRows().at(0).progress, 2);
    }

    // A part that does not lead to the entry's bytes: one whose bytes went wrong is
    // continued, fails the whole file's digest, and is dropped for a fetch from 0 in the
    // same run; one of another entry (an older release) is never continued.
    void badPart_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("retrieves");
        QTest::addRow("corrupted") << "corrupted" << 2;
        QTest::addRow("other-entry") << "other-entry" << 1;
    }
    void badPart()
    {
        QFETCH(QString, part);
        QFETCH(int, retrieves);
        InstallFixture fx;
        PyFtpServer server({"--user", "jx-isv01", "--password", "47qhn615wz"});
        server.writeFile("www/upd/big.dat", m_file);
        QVERIFY2(server.start(), qPrintable(server.error()));
        prepare(fx, QStringLiteral("jx-isv01"), QStringLiteral("47qhn615wz"), true);
        const QString local = fx.dload() + QStringLiteral("big.dat");
        QByteArray held = m_file.left(kFileSize / 4);
        held[100] = char(held[100] ^ 0x55);
        QVERIFY(writeFile(local + QStringLiteral(".qvnpart"), held));
        const ManifestEntry e = entryOf(part == u"corrupted" ? m_file : patternBytes(kFileSize, 6));
        QVERIFY(writeFile(local + QStringLiteral(".qvnpart.id"), e.sha256.toHex() + ' ' + QByteArray::number(e.size) + '\n'));

        const QString log = installOnce(fx, server.port());
        QVERIFY2(log.endsWith(QStringLiteral("DL終了")), qPrintable(log));
        QCOMPARE(readFile(local), m_file);
        QCOMPARE(log.count(QStringLiteral("Retrieve:")), retrieves);
        QCOMPARE(log.contains(resumeLine(local, held.size())), part == u"corrupted");
        QCOMPARE(log.contains(QStringLiteral("SHA-256 がマニフェストと違います")), part == u"corrupted");
        QVERIFY(!QFileInfo::exists(local + QStringLiteral(".qvnpart")));
    }
};

QTEST_GUILESS_MAIN(TstResume)
#include "tst_resume.moc"
