// A signed updater and signed lists: with qvn.conf's [security] updater_key the update
// check keeps a fetched updater or list only when its detached signature verifies; the
// maker makes the key and the signatures with qvn-admin; qvn 1 and qvn 2 work end to end.
#include "authoring/listmanifest.h"
#include "common/installation.h"
#include "common/unscramble.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "platform/net/ftpclient.h"
#include "platform/os/settingsstore.h"
#include "platform/crypto/signature.h"
#include "support/adminprocess.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/signedupdate.h"
#include "support/updatesites.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "lists/sites.h"
#include "update/updatecheck.h"
#include "window/d000f.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

constexpr quint8 kKeyB = 0x3C;

// What the site offers beside the published file.
enum class Offer {
    Absent,    // no updater published (the test file names this program's own version)
    Signed,    // the file and its good signature
    Tampered,  // another file under the genuine file's signature
    OtherKey,  // the file signed with a key the installation does not know
    Unsigned,  // the file without a signature
};

ManifestRow fileRow(const QString &name, qint32 size)
{
    return ManifestRow{0, MakeConnectionText(QStringLiteral("127.0.0.1"), QStringLiteral("jx-isv01"),
                                             QStringLiteral("47qhn615wz")),
                       QStringLiteral("/www/files/"), QString(), QStringLiteral("data\\"), name,
                       QDateTime(QDate(2026, 12, 1), QTime(9, 0)), size};
}

// A row of the main list that names another list to merge (list.txt in a site folder).
ManifestRow referenceRow(const QString &folder)
{
    ManifestRow row = fileRow(QStringLiteral("list.txt"), 0);
    row.remoteRoot = folder;
    row.localFolder.clear();
    return row;
}

QByteArray listBytes(const QString &scratch, const QList<ManifestRow> &rows)
{
    QFile::remove(scratch);
    WriteListDatabase(rows, QvnConfig{}.keyA, kKeyB, scratch, true);
    return readFile(scratch);
}

}  // namespace

class TstSignedUpdate : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    Installation m_inst;
    SigningKeyPair m_key, m_otherKey;
    QString base() const { return m_dir.path() + QStringLiteral("/base"); }
    QString dload() const { return base() + QStringLiteral("/Dload/"); }
    QString scratch(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QString currentList() const { return dload() + QStringLiteral("000123.mdb"); }
    QString updater() const { return m_inst.AppPath + QStringLiteral("/qvn_update.exe"); }
    QString result() const { return GetSetting(m_inst.SettingsApp(), "mainte", "dload", "<none>"); }

    // The signature file's bytes for content, made with one of the test's keys.
    QByteArray signatureOf(const QByteArray &content, const SigningKeyPair &key)
    {
        const QString f = scratch("tosign");
        writeFile(f, content);
        QString error;
        const auto s = SignFile(key.privatePem, f, &error);
        if (!s)
            qFatal("cannot sign: %s", qPrintable(error));
        return SignatureFileText(*s);
    }

    // Publishes a file (www/<name>) and, as the offer says, its signature on both hosts.
    void publish(UpdateSites &sites, const QString &name, const QByteArray &genuine, const QByteArray &other, Offer offer)
    {
        if (offer == Offer::Absent)
            return;
        const QByteArray sig = signatureOf(genuine, offer == Offer::OtherKey ? m_otherKey : m_key);
        for (int h = 1; h <= 2; ++h) {
            sites.ftp(h).writeFile(QStringLiteral("www/") + name, offer == Offer::Tampered ? other : genuine);
            if (offer != Offer::Unsigned)
                sites.ftp(h).writeFile(QStringLiteral("www/") + name + QStringLiteral(".sig"), sig);
        }
    }

    QStringList listNames(const QString &path)
    {
        QStringList names;
        auto db = OpenListDatabase(m_inst.DbWorkspace, path);
        for (auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000")); !rs->eof(); rs->moveNext())
            names << rs->field(QStringLiteral("M013")).toString();
        db->close();
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/cfg")).toLocal8Bit());
        QDir().mkpath(base() + QStringLiteral("/sys"));
        QString error;
        auto a = GenerateSigningKey(&error);
        auto b = GenerateSigningKey(&error);
        QVERIFY2(a && b, qPrintable(error));
        m_key = *a;
        m_otherKey = *b;
    }

    void init()
    {
        m_inst = Installation{};
        m_inst.AppPath = base() + QStringLiteral("/sys");
        m_inst.ProgramNo = 123;
        m_inst.KeyByteText = QStringLiteral("3C");
        m_inst.RegPrefix = QStringLiteral("T");
        m_inst.DbWorkspace = DatabaseWorkspace(WorkgroupFile(m_inst.AppPath));
        QDir(dload()).removeRecursively();
        QDir(m_dir.path() + QStringLiteral("/cfg")).removeRecursively();
        for (const QString &f : QDir(m_inst.AppPath).entryList(QDir::Files))
            QFile::remove(m_inst.AppPath + QStringLiteral("/") + f);
    }

    void keyInQvnConf_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("key") << QByteArray(32, '\x11').toBase64() << true;
        QTest::addRow("key-with-blanks-around") << " " + QByteArray(32, '\x11').toBase64() + "  " << true;
        QTest::addRow("empty") << QByteArray() << false;
        QTest::addRow("31-bytes") << QByteArray(31, '\x11').toBase64() << false;
        QTest::addRow("64-bytes") << QByteArray(64, '\x11').toBase64() << false;
        QTest::addRow("hex-not-base64") << QByteArray(32, '\x11').toHex() << false;
        QTest::addRow("pem-line") << QByteArray("-----BEGIN PUBLIC KEY-----") << false;
    }
    void keyInQvnConf()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, accepted);
        const QString path = scratch("qvn.conf");
        writeFile(path, "[security]\nupdater_key=" + value + "\n");
        QString error;
        const auto c = QvnConfig::load(path, &error);
        QCOMPARE(bool(c), accepted);
        if (accepted)
            QCOMPARE(c->updaterKeys, QList<QByteArray>{QByteArray(32, '\x11')});
        else
            QVERIFY2(error.contains(QLatin1String("[security] updater_key")), qPrintable(error));
    }

    void check_data()
    {
        QTest::addColumn<QString>("how");        // DLList: "" HTTP, "ftp" FTP
        QTest::addColumn<bool>("keyed");         // updater_key configured
        QTest::addColumn<int>("updaterOffer");
        QTest::addColumn<int>("listOffer");
        QTest::addColumn<QString>("expected");   // the result code stored
        QTest::addColumn<bool>("updaterKept");
        QTest::addColumn<bool>("listReplaced");
        QTest::addColumn<QString>("refused");   // the file named in the log line, if any
        QTest::addColumn<QString>("reason");
        const auto A = int(Offer::Absent), S = int(Offer::Signed), T = int(Offer::Tampered), O = int(Offer::OtherKey),
                   U = int(Offer::Unsigned);
        const QString mismatch = QStringLiteral("署名が一致しません");
        const QString missing = QStringLiteral("署名ファイルがありません");
        const QString list = QStringLiteral("000123new.mdb"), exe = QStringLiteral("qvn_update.exe");
        // Without a key nothing is asked for, signed or not.
        QTest::addRow("no-key-list") << "" << false << A << U << "1" << false << true << "" << "";
        QTest::addRow("no-key-updater") << "" << false << U << U << "9" << true << false << "" << "";
        QTest::addRow("no-key-tampered-list-is-taken") << "" << false << A << T << "1" << false << true << "" << "";
        // With a key.
        QTest::addRow("good-list-http") << "" << true << A << S << "1" << false << true << "" << "";
        QTest::addRow("good-list-ftp") << "ftp" << true << A << S << "1" << false << true << "" << "";
        QTest::addRow("good-updater") << "" << true << S << S << "9" << true << false << "" << "";
        QTest::addRow("tampered-list-http") << "" << true << A << T << "3" << false << false << list << mismatch;
        QTest::addRow("tampered-list-ftp") << "ftp" << true << A << T << "3" << false << false << list << mismatch;
        QTest::addRow("list-other-key") << "" << true << A << O << "3" << false << false << list << mismatch;
        QTest::addRow("list-unsigned-http") << "" << true << A << U << "3" << false << false << list << missing;
        QTest::addRow("list-unsigned-ftp") << "ftp" << true << A << U << "3" << false << false << list << missing;
        // A refused updater is a failed updater download: the check goes on with the list.
        QTest::addRow("tampered-updater") << "" << true << T << S << "1" << false << true << exe << mismatch;
        QTest::addRow("updater-other-key") << "" << true << O << S << "1" << false << true << exe << mismatch;
        QTest::addRow("updater-unsigned") << "" << true << U << S << "1" << false << true << exe << missing;
    }
    void check()
    {
        QFETCH(QString, how);
        QFETCH(bool, keyed);
        QFETCH(int, updaterOffer);
        QFETCH(int, listOffer);
        QFETCH(QString, expected);
        QFETCH(bool, updaterKept);
        QFETCH(bool, listReplaced);
        QFETCH(QString, refused);
        QFETCH(QString, reason);
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const QByteArray version = updaterOffer == int(Offer::Absent) ? "2013.911.1" : "2013.911.2";
        for (int h = 1; h <= 2; ++h)
            sites.ftp(h).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=" + version + "\r\n");
        sites.ftp(2).writeFile(QStringLiteral("apps/itest.txt"), "[mainte]\r\n");
        publish(sites, QStringLiteral("qvn_update.exe"), "the new updater", "a planted program", Offer(updaterOffer));
        const QByteArray genuine = listBytes(scratch("genuine.mdb"), {fileRow("a.txt", 1), fileRow("b.txt", 2)});
        const QByteArray planted = listBytes(scratch("planted.mdb"), {fileRow("evil.txt", 3)});
        publish(sites, QStringLiteral("dload/000123.mdb"), genuine, planted, Offer(listOffer));
        const QByteArray before = listBytes(scratch("before.mdb"), {fileRow("keep.txt", 1)});
        writeFile(currentList(), before);
        SaveSetting(m_inst.SettingsApp(), "INI", "DLList", how);

        sites.configure(m_inst.config);
        if (keyed)
            m_inst.config.updaterKeys = {m_key.publicKey};
        D000F w;
        auto *ftp = new FtpClient;
        ftp->Port = sites.ftpPort();
        w.setFtp(ftp);
        w.intRunmode = 1;
        UpdateCheck(m_inst, w, 1);
        const QString log = w.txtLog();

        QCOMPARE(result(), expected);
        QCOMPARE(QFile::exists(updater()), updaterKept);
        if (updaterKept)
            QCOMPARE(readFile(updater()), QByteArray("the new updater"));
        const QStringList published = listOffer == int(Offer::Tampered) ? QStringList{"evil.txt"}
                                                                        : QStringList{"a.txt", "b.txt"};
        if (listReplaced)
            QCOMPARE(listNames(currentList()), published);
        else
            QCOMPARE(readFile(currentList()), before);
        if (!refused.isEmpty()) {
            const QString folder = refused == u"qvn_update.exe" ? m_inst.AppPath + u'/' : dload();
            QVERIFY2(log.contains(QStringLiteral("ｴﾗｰ: ") + folder + refused + QStringLiteral(" の署名を確かめられません (")
                                  + reason + QStringLiteral(")。使わずに削除します。\r\n")),
                     qPrintable(log));
        } else
            QVERIFY2(!log.contains(QStringLiteral("署名")), qPrintable(log));
        // Neither the new list nor a signature stays behind.
        QCOMPARE(QDir(dload()).entryList({QStringLiteral("*.sig"), QStringLiteral("000123new.mdb")}), QStringList());
        QCOMPARE(QDir(m_inst.AppPath).entryList({QStringLiteral("*.sig")}), QStringList());
    }

    // A referenced list is held to the same key as the main list: merged only when its own
    // signature verifies; otherwise the check fails and the current list stays.
    void referencedList_data()
    {
        QTest::addColumn<int>("offer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("reason");
        QTest::addRow("signed") << int(Offer::Signed) << "1" << "";
        QTest::addRow("tampered") << int(Offer::Tampered) << "3" << QStringLiteral("署名が一致しません");
        QTest::addRow("unsigned") << int(Offer::Unsigned) << "3" << QStringLiteral("署名ファイルがありません");
    }
    void referencedList()
    {
        QFETCH(int, offer);
        QFETCH(QString, expected);
        QFETCH(QString, reason);
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        for (int h = 1; h <= 2; ++h)
            sites.ftp(h).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
        sites.ftp(2).writeFile(QStringLiteral("apps/itest.txt"), "[mainte]\r\n");
        const QByteArray main =
            listBytes(scratch("main.mdb"), {fileRow("a.txt", 1), referenceRow(QStringLiteral("/www/ref/"))});
        publish(sites, QStringLiteral("dload/000123.mdb"), main, main, Offer::Signed);
        const QByteArray genuine = listBytes(scratch("ref.mdb"), {fileRow("r1.txt", 5)});
        const QByteArray planted = listBytes(scratch("planted.mdb"), {fileRow("evil.txt", 6)});
        publish(sites, QStringLiteral("ref/000123.mdb"), genuine, planted, Offer(offer));
        const QByteArray before = listBytes(scratch("before.mdb"), {fileRow("keep.txt", 1)});
        writeFile(currentList(), before);

        sites.configure(m_inst.config);
        m_inst.config.updaterKeys = {m_key.publicKey};
        D000F w;
        auto *ftp = new FtpClient;
        ftp->Port = sites.ftpPort();
        w.setFtp(ftp);
        w.intRunmode = 1;
        UpdateCheck(m_inst, w, 1);
        const QString log = w.txtLog();

        QCOMPARE(result(), expected);
        if (reason.isEmpty()) {
            QCOMPARE(listNames(currentList()), (QStringList{"a.txt", "r1.txt"}));
            QVERIFY2(!log.contains(QStringLiteral("署名")), qPrintable(log));
        } else {
            QCOMPARE(readFile(currentList()), before);
            QVERIFY2(log.contains(QStringLiteral("ｴﾗｰ: ") + dload() + QStringLiteral("1.mdb の署名を確かめられません (")
                                  + reason + QStringLiteral(")。使わずに削除します。\r\n")),
                     qPrintable(log));
        }
        QCOMPARE(QDir(dload()).entryList({QStringLiteral("*.sig"), QStringLiteral("?.mdb")}), QStringList());
    }

    // The maker's commands make the standard forms: the PEM private key openssl reads, the
    // public key as the base64 of its 32 raw bytes, and a signature openssl verifies.
    void adminKeygenAndSign()
    {
        const QString keys = scratch("keys");
        const AdminRun made = runAdmin({"keygen", keys});
        QCOMPARE(made.code, 0);
        const QString publicText = made.out.trimmed().split(u'\n').last();
        const auto publicKey = DecodePublicKey(publicText);
        QVERIFY2(publicKey, qPrintable(made.out));
        const QString pem = keys + QStringLiteral("/qvn-signing-key.pem");
        const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
        QCOMPARE((QFile::permissions(pem) & others).toInt(), 0);  // the private key is its owner's alone
        // A second keygen never replaces the key.
        const QByteArray pemBytes = readFile(pem);
        QCOMPARE(runAdmin({"keygen", keys}).code, 1);
        QCOMPARE(readFile(pem), pemBytes);

        const QString file = scratch("qvn_update.exe");
        writeFile(file, QByteArray("an updater program\n").repeated(1000));
        const AdminRun signedRun = runAdmin({"sign", "--key", pem, file});
        QCOMPARE(signedRun.code, 0);
        QCOMPARE(VerifyFileSignature(*publicKey, file, file + QStringLiteral(".sig")), SignatureCheck::Good);
        QCOMPARE(runAdmin({"sign", file}).code, 2);                        // no key given
        QCOMPARE(runAdmin({"sign", "--key", file, file}).code, 1);          // not a key

        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("no openssl command line");
        auto run = [&](const QStringList &args) {
            QProcess p;
            p.start(openssl, args);
            p.waitForFinished(30000);
            return std::pair{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
        };
        const auto der = run({"pkey", "-in", pem, "-pubout", "-outform", "DER"});
        QCOMPARE(der.first, 0);
        QCOMPARE(der.second.right(kPublicKeyBytes), *publicKey);
        QCOMPARE(run({"pkey", "-in", pem, "-pubout", "-out", scratch("pub.pem")}).first, 0);
        writeFile(scratch("sig.raw"), QByteArray::fromBase64(readFile(file + QStringLiteral(".sig")).trimmed()));
        const auto verified = run({"pkeyutl", "-verify", "-pubin", "-inkey", scratch("pub.pem"), "-rawin", "-in", file,
                                   "-sigfile", scratch("sig.raw")});
        QCOMPARE(verified.first, 0);
        QVERIFY(verified.second.contains("Signature Verified Successfully"));
    }

    // "qvn 1" fetches a signed updater; after the program is updated "qvn 1" fetches the
    // signed list and "qvn 2" installs what it names, all with the key in qvn.conf.
    void endToEnd()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const QByteArray a = patternBytes(3000, 1), b = patternBytes(5000, 2);
        Sandbox sb;
        SignedUpdate update;
        QVERIFY2(update.prepare(sites, sb, scratch("e2e-keys"), a, b), qPrintable(update.error()));

        auto r = sb.run({QStringLiteral("1")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload"), QStringLiteral("9"));
        QCOMPARE(readFile(sb.sys() + QStringLiteral("/qvn_update.exe")), QByteArray("the new updater"));

        // The program is now the published version's; the next check fetches the list.
        sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
        r = sb.run({QStringLiteral("1")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload"), QStringLiteral("1"));
        QVERIFY2(r.out.contains(QStringLiteral("0 http://127.0.0.1/dload/000123.mdb.sigからダウンロード成功")), qPrintable(r.out));
        QVERIFY(QFile::exists(sb.dload() + QStringLiteral("/000123.mdb")));

        r = sb.run({QStringLiteral("2")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("DL終了")), qPrintable(r.out));
        QCOMPARE(readFile(sb.dload() + QStringLiteral("/data/a.txt")), a);
        QCOMPARE(readFile(sb.dload() + QStringLiteral("/data/b.txt")), b);
    }
};

QTEST_GUILESS_MAIN(TstSignedUpdate)
#include "tst_signedupdate.moc"
