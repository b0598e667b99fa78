// Signed delivery: with qvn.conf's [security] updater_key the update check first accepts
// the program's signed manifest (signature, program, expiry, no rollback) and keeps a
// fetched file (test file, updater, mainte.txt, list, referenced list, customer data
// file) only when the manifest names it with its size and SHA-256; the maker makes the
// key and the manifest with qvn-admin; qvn 1 and qvn 2 work end to end.
#include "authoring/listmanifest.h"
#include "authoring/sitemanifest.h"
#include "lists/maintefile.h"
#include "lists/manifest.h"
#include "lists/trusteddelivery.h"
#include "platform/os/clock.h"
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
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

constexpr quint8 kKeyB = 0x3C;

// What is wrong with a publication, each an attack (or mistake) the check must refuse.
enum class Fault {
    None,
    NoManifest,         // no manifest on the site (signed delivery is off when unkeyed)
    SubstituteList,     // the list replaced by other bytes of the same size
    ListNotListed,      // the manifest does not name the list
    Unsigned,           // the manifest without its signature
    OtherKey,           // the manifest signed with a key the installation does not know
    AlteredManifest,    // the manifest changed after it was signed
    OtherProgram,       // program 456's genuine manifest
    Expired,            // a genuine manifest past its expiry (a frozen site)
    Rollback,           // a genuine manifest older than the one accepted before
    SameVersionAgain,   // the version accepted before, again: fine
    WrappedSignature,   // the signature wrapped over lines: fine
    RotatedKey,         // signed with the new of two configured keys: fine
    RetiredKey,         // signed with a key no longer configured
    RedirectSubstitute, // mainte.txt sends the check to a host serving other bytes
    SubstituteTestFile, // itest.txt announcing a newer updater, not as listed
    SubstituteUpdater,  // the updater replaced by other bytes
    GoodUpdater,        // a newer updater, listed: fetched
    SubstituteDataFile, // mode 7: the customer data file replaced
    GoodDataFile,       // mode 7: the customer data file as listed
};

QString conn(const QString &host, const QString &user, const QString &password)
{
    return MakeConnectionText(host, user, password);
}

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
    QString keptManifest() const { return dload() + QStringLiteral("000123.manifest"); }
    QString updater() const { return m_inst.AppPath + QStringLiteral("/qvn_update.exe"); }
    QString result() const { return GetSetting(m_inst.SettingsApp(), "mainte", "dload", "<none>"); }

    // The manifest of host 1's whole tree, signed with key, in www/dload/ on host 1.
    void signSite(UpdateSites &sites, const SigningKeyPair &key, qint32 program = 123,
                  const QString &version = QStringLiteral("6"), QDateTime expires = QDateTime())
    {
        if (!expires.isValid())
            expires = QDateTime::currentDateTimeUtc().addDays(30);
        SiteManifestRequest request{sites.ftp(1).root(), program, version, expires, {}};
        QString error;
        const auto manifest = BuildSiteManifest(request, nullptr, &error);
        QVERIFY2(manifest, qPrintable(error));
        const QString file = sites.ftp(1).path(QStringLiteral("www/dload/000123.manifest"));
        writeFile(file, ManifestText(*manifest));
        const auto signature = SignFile(key.privatePem, file, &error);
        QVERIFY2(signature, qPrintable(error));
        writeFile(file + QStringLiteral(".sig"), SignatureFileText(*signature));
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

    QString runCheck(UpdateSites &sites, int mode)
    {
        D000F w;
        auto *ftp = new FtpClient;
        ftp->Port = sites.ftpPort();
        w.setFtp(ftp);
        w.intRunmode = mode;
        UpdateCheck(m_inst, w, mode);
        return w.txtLog();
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
        QTest::addColumn<int>("keys");  // how many keys are read; 0: the file is refused
        const QByteArray k1 = QByteArray(32, '\x11').toBase64(), k2 = QByteArray(32, '\x22').toBase64();
        QTest::addRow("key") << k1 << 1;
        QTest::addRow("key-with-blanks-around") << " " + k1 + "  " << 1;
        QTest::addRow("two-keys") << k1 + "," + k2 << 2;
        QTest::addRow("two-keys-blanks") << k1 + " , " + k2 << 2;
        QTest::addRow("empty") << QByteArray() << 0;
        QTest::addRow("empty-part") << k1 + ",," + k2 << 0;
        QTest::addRow("trailing-comma") << k1 + "," << 0;
        QTest::addRow("one-bad-of-two") << k1 + "," + QByteArray(31, '\x22').toBase64() << 0;
        QTest::addRow("31-bytes") << QByteArray(31, '\x11').toBase64() << 0;
        QTest::addRow("64-bytes") << QByteArray(64, '\x11').toBase64() << 0;
        QTest::addRow("hex-not-base64") << QByteArray(32, '\x11').toHex() << 0;
        QTest::addRow("pem-line") << QByteArray("-----BEGIN PUBLIC KEY-----") << 0;
    }
    void keyInQvnConf()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, keys);
        const QString path = scratch("qvn.conf");
        writeFile(path, "[security]\nupdater_key=" + value + "\n");
        QString error;
        const auto c = QvnConfig::load(path, &error);
        QCOMPARE(bool(c), keys > 0);
        if (keys > 0) {
            QCOMPARE(c->updaterKeys.size(), keys);
            QCOMPARE(c->updaterKeys.front(), QByteArray(32, '\x11'));
        } else {
            QVERIFY2(error.contains(QLatin1String("[security] updater_key")), qPrintable(error));
        }
    }

    void check_data()
    {
        QTest::addColumn<QString>("how");       // DLList / DLDat: "" HTTP, "ftp" FTP
        QTest::addColumn<bool>("keyed");        // updater_key configured
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("expected");  // the result code stored
        QTest::addColumn<QString>("refusal");   // a text of the refusal's log line; empty: none
        const auto row = [](const char *name, const char *how, bool keyed, Fault f, const char *expected,
                            const QString &refusal) {
            QTest::addRow("%s", name) << QString::fromLatin1(how) << keyed << int(f) << QString::fromLatin1(expected)
                                      << refusal;
        };
        const QString digest = QStringLiteral("SHA-256 がマニフェストと違います");
        const QString notListed = QStringLiteral("マニフェストにありません");
        const QString refused = QStringLiteral("を受け入れません (");
        // Without a key the design's behaviour stays, manifest or not.
        row("no-key-no-manifest", "", false, Fault::NoManifest, "1", {});
        row("no-key-substitute-taken", "", false, Fault::SubstituteList, "1", {});
        // With a key.
        row("good-http", "", true, Fault::None, "1", {});
        row("good-ftp", "ftp", true, Fault::None, "1", {});
        row("no-manifest", "", true, Fault::NoManifest, "3", QStringLiteral("/dload/000123.manifestからダウンロード失敗"));
        row("substitute-list-http", "", true, Fault::SubstituteList, "3", digest);
        row("substitute-list-ftp", "ftp", true, Fault::SubstituteList, "3", digest);
        row("list-not-listed", "", true, Fault::ListNotListed, "3", notListed);
        row("manifest-unsigned", "", true, Fault::Unsigned, "3", QStringLiteral("/dload/000123.manifest.sigからダウンロード失敗"));
        row("manifest-unsigned-ftp", "ftp", true, Fault::Unsigned, "3", QStringLiteral("www/dload/000123.manifest.sigからダウンロード失敗"));
        row("manifest-other-key", "", true, Fault::OtherKey, "3", refused + QStringLiteral("署名を確かめられません: 署名が一致しません"));
        row("manifest-altered", "ftp", true, Fault::AlteredManifest, "3", refused + QStringLiteral("署名を確かめられません: 署名が一致しません"));
        row("other-program", "", true, Fault::OtherProgram, "3", refused + QStringLiteral("別のプログラムのものです: 000456"));
        row("expired", "", true, Fault::Expired, "3", refused + QStringLiteral("有効期限が切れています: "));
        row("rollback", "", true, Fault::Rollback, "3", refused + QStringLiteral("以前に受け入れた版より古い版です: 5 < 6"));
        row("same-version-again", "", true, Fault::SameVersionAgain, "1", {});
        row("wrapped-signature", "", true, Fault::WrappedSignature, "1", {});
        row("rotated-key", "", true, Fault::RotatedKey, "1", {});
        row("retired-key", "", true, Fault::RetiredKey, "3", refused + QStringLiteral("署名を確かめられません: 署名が一致しません"));
        row("redirect-substitute", "", true, Fault::RedirectSubstitute, "3", digest);
        row("substitute-test-file", "", true, Fault::SubstituteTestFile, "1", digest);
        row("substitute-updater", "", true, Fault::SubstituteUpdater, "3", digest);
        row("good-updater", "", true, Fault::GoodUpdater, "9", {});
        row("substitute-data-file", "", true, Fault::SubstituteDataFile, "3", digest);
        row("substitute-data-file-ftp", "ftp", true, Fault::SubstituteDataFile, "3", digest);
        row("good-data-file", "", true, Fault::GoodDataFile, "1", {});
    }
    void check()
    {
        QFETCH(QString, how);
        QFETCH(bool, keyed);
        QFETCH(int, fault);
        QFETCH(QString, expected);
        QFETCH(QString, refusal);
        const Fault f = Fault(fault);
        const int mode = (f == Fault::SubstituteDataFile || f == Fault::GoodDataFile) ? 7 : 1;
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const bool newerUpdater = f == Fault::SubstituteTestFile || f == Fault::SubstituteUpdater || f == Fault::GoodUpdater;
        const QByteArray version = newerUpdater ? "2013.911.2" : "2013.911.1";
        for (int h = 1; h <= 2; ++h)
            sites.ftp(h).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=" + version + "\r\n");
        sites.ftp(2).writeFile(QStringLiteral("apps/itest.txt"), "[mainte]\r\n");
        sites.ftp(1).writeFile(QStringLiteral("www/qvn_update.exe"), "the new updater");
        const QByteArray genuine = listBytes(scratch("genuine.mdb"), {fileRow("a.txt", 1), fileRow("b.txt", 2)});
        const QByteArray planted = listBytes(scratch("planted.mdb"), {fileRow("e.txt", 1), fileRow("v.txt", 2)});
        QCOMPARE(planted.size(), genuine.size());  // a substitute the size check alone lets through
        QVERIFY(planted != genuine);
        sites.ftp(1).writeFile(QStringLiteral("www/dload/000123.mdb"), genuine);
        sites.ftp(1).writeFile(QStringLiteral("www/dload/qvp000123.dat"), "customer data, new");
        if (f == Fault::RedirectSubstitute) {
            // The maker's redirection to host 2's dload2/, whose list the manifest names ...
            sites.ftp(1).writeFile(QStringLiteral("www/mainte.txt"),
                                   MainteText({{0, false, conn("127.0.0.1", "jx-isv01", "47qhn615wz"), "www/dload/",
                                                conn("127.0.0.2", "jx-isv02", "tfam3pcz6s"), "dload2/"}},
                                              m_inst.config.keyA, kKeyB)
                                       .toLatin1());
            sites.ftp(1).writeFile(QStringLiteral("www/dload2/000123.mdb"), genuine);
        }
        if (f == Fault::ListNotListed)
            QFile::remove(sites.ftp(1).path(QStringLiteral("www/dload/000123.mdb")));

        const SigningKeyPair &signer = (f == Fault::OtherKey || f == Fault::RetiredKey) ? m_otherKey : m_key;
        const QString published = f == Fault::Rollback ? QStringLiteral("5") : QStringLiteral("6");
        if (f != Fault::NoManifest)
            signSite(sites, signer, f == Fault::OtherProgram ? 456 : 123, published,
                     f == Fault::Expired ? QDateTime::currentDateTimeUtc().addSecs(-60) : QDateTime());
        const QString manifestOnSite = sites.ftp(1).path(QStringLiteral("www/dload/000123.manifest"));
        switch (f) {
        case Fault::Unsigned:
            QFile::remove(manifestOnSite + QStringLiteral(".sig"));
            break;
        case Fault::AlteredManifest:
            writeFile(manifestOnSite, readFile(manifestOnSite).replace("version 6", "version 9"));
            break;
        case Fault::WrappedSignature: {
            const QByteArray line = readFile(manifestOnSite + QStringLiteral(".sig")).trimmed();
            QByteArray wrapped;
            for (qsizetype i = 0; i < line.size(); i += 20)
                wrapped += line.mid(i, 20) + "\n";
            writeFile(manifestOnSite + QStringLiteral(".sig"), wrapped);
            break;
        }
        case Fault::ListNotListed:
        case Fault::SubstituteList:
            sites.ftp(1).writeFile(QStringLiteral("www/dload/000123.mdb"), f == Fault::ListNotListed ? genuine : planted);
            break;
        case Fault::RedirectSubstitute:
            // ... but host 2 serves other bytes there.
            sites.ftp(2).writeFile(QStringLiteral("www/dload2/000123.mdb"), planted);
            break;
        case Fault::SubstituteTestFile:
            sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.3\r\n");
            break;
        case Fault::SubstituteUpdater:
            sites.ftp(1).writeFile(QStringLiteral("www/qvn_update.exe"), "the old updater");
            break;
        case Fault::SubstituteDataFile:
            sites.ftp(1).writeFile(QStringLiteral("www/dload/qvp000123.dat"), "customer data, bad");
            break;
        default:
            break;
        }

        const QByteArray before = listBytes(scratch("before.mdb"), {fileRow("keep.txt", 1)});
        writeFile(currentList(), before);
        writeFile(keptManifest(), "the manifest accepted before");
        writeFile(m_inst.AppPath + QStringLiteral("/qvp000123.dat"), "customer data, old");
        SaveSetting(m_inst.SettingsApp(), "INI", "DLList", how);
        SaveSetting(m_inst.SettingsApp(), "INI", "DLDat", how);
        if (f == Fault::Rollback || f == Fault::SameVersionAgain)
            SaveSetting(m_inst.SettingsApp(), "security", "manifest_version", "6");
        sites.configure(m_inst.config);
        if (keyed)
            m_inst.config.updaterKeys = {m_key.publicKey};
        if (f == Fault::RotatedKey)
            m_inst.config.updaterKeys = {m_otherKey.publicKey, m_key.publicKey};

        const QString log = runCheck(sites, mode);

        QCOMPARE(result(), expected);
        const bool done = expected == u"1";
        if (mode == 1 && done)
            QCOMPARE(listNames(currentList()), (f == Fault::SubstituteList ? QStringList{"e.txt", "v.txt"}
                                                                            : QStringList{"a.txt", "b.txt"}));
        else
            QCOMPARE(readFile(currentList()), before);
        QCOMPARE(readFile(m_inst.AppPath + QStringLiteral("/qvp000123.dat")),
                 QByteArray(mode == 7 && done ? "customer data, new" : "customer data, old"));
        QCOMPARE(QFile::exists(updater()), expected == u"9");
        if (expected == u"9")
            QCOMPARE(readFile(updater()), QByteArray("the new updater"));
        // A mode-1 check that finished keeps the manifest it accepted (and its signature)
        // for the installation, and remembers its version; any other check keeps the old.
        if (keyed && mode == 1 && done) {
            QCOMPARE(readFile(keptManifest()), readFile(manifestOnSite));
            QCOMPARE(readFile(keptManifest() + QStringLiteral(".sig")), readFile(manifestOnSite + QStringLiteral(".sig")));
        } else {
            QCOMPARE(readFile(keptManifest()), QByteArray("the manifest accepted before"));
        }
        const QList<Fault> manifestRefused{Fault::NoManifest, Fault::Unsigned,     Fault::OtherKey,
                                           Fault::AlteredManifest, Fault::OtherProgram, Fault::Expired,
                                           Fault::Rollback, Fault::RetiredKey};
        const bool accepted = keyed && !manifestRefused.contains(f);
        QCOMPARE(GetSetting(m_inst.SettingsApp(), "security", "manifest_version"),
                 accepted ? QStringLiteral("6") : (f == Fault::Rollback ? QStringLiteral("6") : QString()));
        if (refusal.isEmpty())
            QVERIFY2(!log.contains(QStringLiteral("ｴﾗｰ")), qPrintable(log));
        else
            QVERIFY2(log.contains(refusal), qPrintable(log));
        if (f == Fault::SubstituteTestFile) {
            QVERIFY2(log.contains(QStringLiteral("ｴﾗｰ: ") + dload() + QStringLiteral("itest.txt.new (www/itest.txt) は")),
                     qPrintable(log));
            QVERIFY(!QFile::exists(dload() + QStringLiteral("itest.txt")));
        }
        // Nothing half-fetched or unverified stays behind.
        QStringList leftovers{QStringLiteral("*.new"), QStringLiteral("*.new.sig"), QStringLiteral("000123new.mdb")};
        if (!(mode == 7 && done))  // a fetched data file keeps its copy in the download folder
            leftovers << QStringLiteral("qvp000123new.dat");
        QCOMPARE(QDir(dload()).entryList(leftovers), QStringList());
        QCOMPARE(QDir(m_inst.AppPath).entryList({QStringLiteral("*.part"), QStringLiteral("*.sig")}), QStringList());
    }

    // A referenced list is held to the manifest as the main list is: merged only when its
    // bytes are the ones listed; otherwise the check fails and the current list stays.
    void referencedList_data()
    {
        QTest::addColumn<bool>("substitute");
        QTest::addRow("listed") << false;
        QTest::addRow("substitute") << true;
    }
    void referencedList()
    {
        QFETCH(bool, substitute);
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        for (int h = 1; h <= 2; ++h)
            sites.ftp(h).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
        sites.ftp(2).writeFile(QStringLiteral("apps/itest.txt"), "[mainte]\r\n");
        sites.ftp(1).writeFile(QStringLiteral("www/dload/000123.mdb"),
                               listBytes(scratch("main.mdb"), {fileRow("a.txt", 1), referenceRow(QStringLiteral("/www/ref/"))}));
        const QByteArray genuine = listBytes(scratch("ref.mdb"), {fileRow("r1.txt", 5)});
        sites.ftp(1).writeFile(QStringLiteral("www/ref/000123.mdb"), genuine);
        signSite(sites, m_key);
        if (substitute)
            sites.ftp(1).writeFile(QStringLiteral("www/ref/000123.mdb"), listBytes(scratch("planted.mdb"), {fileRow("e1.txt", 5)}));
        const QByteArray before = listBytes(scratch("before.mdb"), {fileRow("keep.txt", 1)});
        writeFile(currentList(), before);
        sites.configure(m_inst.config);
        m_inst.config.updaterKeys = {m_key.publicKey};

        const QString log = runCheck(sites, 1);

        QCOMPARE(result(), substitute ? QStringLiteral("3") : QStringLiteral("1"));
        if (!substitute) {
            QCOMPARE(listNames(currentList()), (QStringList{"a.txt", "r1.txt"}));
            QVERIFY2(!log.contains(QStringLiteral("ｴﾗｰ")), qPrintable(log));
        } else {
            QCOMPARE(readFile(currentList()), before);
            QVERIFY2(log.contains(QStringLiteral("ｴﾗｰ: ") + dload()
                                  + QStringLiteral("1.mdb (www/ref/000123.mdb) はSHA-256 がマニフェストと違います。使いません。\r\n")),
                     qPrintable(log));
        }
        QCOMPARE(QDir(dload()).entryList({QStringLiteral("?.mdb")}), QStringList());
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
    // manifest and the list (by HTTP, or by FTP with DLList=ftp) and "qvn 2" installs what
    // the list names, each file checked against the kept manifest, all with the key in
    // qvn.conf and plain FTP (tst_secureupdate does the same over FTPS and HTTPS).
    void endToEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("list-by-http") << "";
        QTest::addRow("list-by-ftp") << "ftp";
    }
    void endToEnd()
    {
        QFETCH(QString, how);
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        const QByteArray a = patternBytes(3000, 1), b = patternBytes(5000, 2);
        Sandbox sb;
        SignedUpdate update;
        QVERIFY2(update.prepare(sites, sb, m_dir.filePath(QStringLiteral("e2e-keys-") + how), a, b),
                 qPrintable(update.error()));
        SaveSetting(QStringLiteral("Pqv"), "INI", "DLList", how);

        auto r = sb.run({QStringLiteral("1")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload"), QStringLiteral("9"));
        QCOMPARE(readFile(sb.sys() + QStringLiteral("/qvn_update.exe")), QByteArray("the new updater"));

        // The program is now the published version's; the next check fetches the list.
        sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
        QVERIFY2(update.publish(sites), qPrintable(update.error()));
        r = sb.run({QStringLiteral("1")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload"), QStringLiteral("1"));
        const QString manifestLine = how == u"ftp" ? QStringLiteral("/www/dload/000123.manifest.sigからダウンロード成功")
                                                   : QStringLiteral("0 http://127.0.0.1/dload/000123.manifest.sigからダウンロード成功");
        QVERIFY2(r.out.contains(manifestLine), qPrintable(r.out));
        QVERIFY(QFile::exists(sb.dload() + QStringLiteral("/000123.mdb")));
        QVERIFY(QFile::exists(sb.dload() + QStringLiteral("/000123.manifest")));
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "security", "manifest_version"), QStringLiteral("2"));

        r = sb.run({QStringLiteral("2")});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("DL終了")), qPrintable(r.out));
        QCOMPARE(readFile(sb.dload() + QStringLiteral("/data/a.txt")), a);
        QCOMPARE(readFile(sb.dload() + QStringLiteral("/data/b.txt")), b);

        // The older manifest again (a site rolled back): refused, exit 4, nothing changes.
        const QByteArray newer = readFile(sites.ftp(1).path("www/dload/000123.manifest"));
        const QString kept = sb.dload() + QStringLiteral("/000123.manifest");
        const QByteArray keptBefore = readFile(kept);
        SaveSetting(QStringLiteral("Pqv"), "security", "manifest_version", "3");
        r = sb.run({QStringLiteral("1")});
        QVERIFY2(r.finished && r.exitCode == 4, qPrintable(r.out + r.err));
        QCOMPARE(GetSetting(QStringLiteral("Pqv"), "mainte", "dload"), QStringLiteral("3"));
        QVERIFY2(r.out.contains(QStringLiteral("以前に受け入れた版より古い版です: 2 < 3")), qPrintable(r.out));
        QCOMPARE(readFile(kept), keptBefore);
        QCOMPARE(readFile(sites.ftp(1).path("www/dload/000123.manifest")), newer);
    }

    // A run killed while the updater arrives leaves nothing under the updater's name: the
    // program is written under another name and renamed only when whole and listed.
    void killDuringUpdaterFetch()
    {
        UpdateSites::Options options;
        options.host1Faults = {QStringLiteral("--throttle"), QStringLiteral("65536")};
        UpdateSites sites(options);
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        Sandbox sb;
        SignedUpdate update;
        QVERIFY2(update.prepare(sites, sb, scratch("kill-keys"), "a", "b"), qPrintable(update.error()));
        sites.ftp(1).writeFile(QStringLiteral("www/qvn_update.exe"), patternBytes(4 << 20, 7));
        QVERIFY2(update.publish(sites), qPrintable(update.error()));

        QProcess p;
        p.setProcessEnvironment(sb.environment());
        p.setProgram(sb.sys() + QStringLiteral("/qvn"));
        p.setArguments({QStringLiteral("1")});
        p.start();
        QVERIFY(p.waitForStarted());
        const QString arriving = sb.sys() + QStringLiteral("/qvn_update.exe.part");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(arriving).size() > 100000, 60000);
        p.kill();  // SIGKILL: no handler of the program runs
        QVERIFY(p.waitForFinished(30000));
        QVERIFY(!QFile::exists(sb.sys() + QStringLiteral("/qvn_update.exe")));
    }

    // The fetch of a missing customer data file before an installation is held to the
    // manifest too: an unsigned manifest is refused and the run exits 4.
    void refusedBeforeInstallation()
    {
        UpdateSites sites;
        QVERIFY2(sites.start(), qPrintable(sites.error()));
        Sandbox sb;
        SignedUpdate update;
        QVERIFY2(update.prepare(sites, sb, scratch("pre-keys"), "a", "b"), qPrintable(update.error()));
        sites.ftp(1).writeFile(QStringLiteral("www/itest.txt"), "[mainte]\r\nqvn_version=2013.911.1\r\n");
        sites.ftp(1).writeFile(QStringLiteral("www/dload/qvp000123.dat"), "customer data");
        QVERIFY2(update.publish(sites), qPrintable(update.error()));
        QFile::remove(sites.ftp(1).path("www/dload/000123.manifest.sig"));
        QFile::remove(sb.sys() + QStringLiteral("/qvp000123.dat"));

        const auto r = sb.run({QStringLiteral("2")});
        QVERIFY2(r.finished && r.exitCode == 4, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("000123.manifest.sigからダウンロード失敗")), qPrintable(r.out));
        QVERIFY(!QFile::exists(sb.sys() + QStringLiteral("/qvp000123.dat")));
    }
};

QTEST_GUILESS_MAIN(TstSignedUpdate)
#include "tst_signedupdate.moc"
