// The installation run with updater keys: every file is kept only when its size and
// SHA-256 are those of its entry in the signed manifest the last update check kept in the
// download folder. A list database on disk, pyftpdlib serving the files (or a LAN folder),
// a manifest made and signed here, and the real run; rows, files, log lines and boxes
// are checked.
#include "common/installation.h"
#include "install/installrun.h"
#include "install/rowfetch.h"
#include "lists/manifest.h"
#include "platform/crypto/signature.h"
#include "support/files.h"
#include "support/ftpwindow.h"
#include "support/installfixture.h"
#include "support/pyftpserver.h"
#include "support/scripteddialogs.h"
#include "support/testca.h"
#include "platform/os/settingsstore.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTimeZone>
#include <QtTest>

#include <map>

using namespace qvn;
using namespace qvn::test;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QStringLiteral("jx-isv01");
const QString kPass = QStringLiteral("47qhn615wz");
const QString kOldCopy = QStringLiteral("the copy installed before");

// The reasons of the refusal line, as the customer reads them.
const QString kNoEntry = QStringLiteral("マニフェストにありません");
const QString kOtherSize = QStringLiteral("サイズがマニフェストと違います");
const QString kOtherDigest = QStringLiteral("SHA-256 がマニフェストと違います");

QString site() { return InstallFixture::connection(kHost, kUser, kPass); }

QString refusalLine(const QString &local, const QString &sitePath, const QString &reason)
{
    return QStringLiteral("ｴﾗｰ: ") + local + QStringLiteral(" (") + sitePath + QStringLiteral(") は") + reason
           + QStringLiteral("。使いません。\r\n");
}

int count(const QString &text, const QString &what) { return int(text.count(what)); }

ManifestEntry entryOf(const QByteArray &bytes)
{
    return ManifestEntry{bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
}

QString keptManifestPath(const InstallFixture &fx) { return fx.dload() + QStringLiteral("000123.manifest"); }

// Writes the kept manifest (000123.manifest and its .sig in the download folder) with the
// given entries, signed with privatePem.
bool keepManifest(const InstallFixture &fx, const QByteArray &privatePem, const std::map<QString, ManifestEntry> &entries,
                  qint32 program = 123)
{
    Manifest m;
    m.program = program;
    m.version = QStringLiteral("12.0.3");
    m.expires = QDateTime(QDate(2099, 1, 1), QTime(0, 0), QTimeZone::utc());
    m.entries = entries;
    const QString path = keptManifestPath(fx);
    if (!writeFile(path, ManifestText(m)))
        return false;
    QString error;
    const auto signature = SignFile(privatePem, path, &error);
    if (!signature) {
        qWarning() << error;
        return false;
    }
    return writeFile(path + QStringLiteral(".sig"), SignatureFileText(*signature));
}

}  // namespace

class TstInstallTrust : public QObject
{
    Q_OBJECT
    SigningKeyPair m_key;
    SigningKeyPair m_otherKey;
    TestCa m_ca;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_ca.make(), qPrintable(m_ca.error()));
        QString error;
        const auto key = GenerateSigningKey(&error);
        const auto other = GenerateSigningKey(&error);
        QVERIFY2(key && other, qPrintable(error));
        m_key = *key;
        m_otherKey = *other;
    }

    // The key of a row's entry: the path the list names from the login root.
    void sitePath_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("expected");
        QTest::addRow("plain") << "www/" << "upd/" << "www/upd/a.dat";
        QTest::addRow("folder-with-leading-slash") << "" << "/www/upd/" << "www/upd/a.dat";
        QTest::addRow("doubled-slash") << "www/" << "/upd//" << "www/upd/a.dat";
        QTest::addRow("backslashes") << "\\srv\\upd\\" << "sub\\" << "srv/upd/sub/a.dat";
        QTest::addRow("no-folders") << "" << "" << "a.dat";
        // Kept as written: a manifest never names such a path, so the row has no entry.
        QTest::addRow("parent-kept") << "www/" << "../x/" << "www/../x/a.dat";
    }
    void sitePath()
    {
        QFETCH(QString, root);
        QFETCH(QString, sub);
        QFETCH(QString, expected);
        QCOMPARE(install::RowSitePath(root, sub, QStringLiteral("a.dat")), expected);
    }

    // Four rows on one site; the last one (x.dat) is the case. The others always match
    // and end complete, also when several logins fetch them beside x.dat.
    void entryCheck_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("keys");
        QTest::addColumn<QString>("entryOfX");  // genuine, missing, size+1, no-manifest
        QTest::addColumn<bool>("substitute");   // the site serves other bytes of the same size as x.dat
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("reason");    // of the refusal line; empty: none
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("retrieves");     // of x.dat
        QTest::addColumn<bool>("ftps");
        QTest::addColumn<bool>("oldCopy");  // x.dat was installed before
        for (int n : {1, 2}) {
            const QByteArray tag = "/" + QByteArray::number(n);
            QTest::addRow("all-match%s", tag.data()) << n << true << "genuine" << false << true << QString() << 0 << 1 << false << true;
            QTest::addRow("substitute%s", tag.data()) << n << true << "genuine" << true << false << kOtherDigest << 5 << 5 << false << true;
            QTest::addRow("no-entry%s", tag.data()) << n << true << "missing" << false << false << kNoEntry << 1 << 0 << false << true;
            QTest::addRow("substitute-ftps%s", tag.data()) << n << true << "genuine" << true << false << kOtherDigest << 5 << 5 << true << true;
        }
        QTest::addRow("all-match-ftps/2") << 2 << true << "genuine" << false << true << QString() << 0 << 1 << true << true;
        // Nothing installed before: the refused file does not stay under its name either.
        QTest::addRow("substitute-first-install")
            << 1 << true << "genuine" << true << false << kOtherDigest << 5 << 5 << false << false;
        QTest::addRow("entry-of-other-size") << 1 << true << "size+1" << false << false << kOtherSize << 5 << 5 << false << true;
        // Without keys the manifest is not looked at: the run is the one of old.
        QTest::addRow("no-keys-substitute") << 1 << false << "genuine" << true << true << QString() << 0 << 1 << false << true;
        QTest::addRow("no-keys-no-manifest") << 2 << false << "no-manifest" << true << true << QString() << 0 << 1 << false << true;
    }
    void entryCheck()
    {
        QFETCH(int, connections);
        QFETCH(bool, keys);
        QFETCH(QString, entryOfX);
        QFETCH(bool, substitute);
        QFETCH(bool, installed);
        QFETCH(QString, reason);
        QFETCH(int, refusals);
        QFETCH(int, retrieves);
        QFETCH(bool, ftps);
        QFETCH(bool, oldCopy);
        InstallFixture fx;
        QVERIFY(fx.isValid());
        fx.quietSettings();
        QStringList serverArgs{"--user", kUser, "--password", kPass};
        if (ftps)
            serverArgs << "--tls" << m_ca.good().cert + u':' + m_ca.good().key;
        PyFtpServer server(serverArgs);
        const QList<std::pair<QString, QByteArray>> files = {{"a.dat", patternBytes(3000, 1)},
                                                             {"b.dat", patternBytes(70000, 2)},
                                                             {"c.dat", patternBytes(5000, 3)},
                                                             {"x.dat", patternBytes(40000, 4)}};
        const QByteArray other = patternBytes(40000, 99);
        std::map<QString, ManifestEntry> entries;
        QList<ListRow> rows;
        for (const auto &[name, bytes] : files) {
            const bool isX = name == u"x.dat";
            server.writeFile("www/upd/" + name, isX && substitute ? other : bytes);
            ManifestEntry e = entryOf(bytes);
            if (isX && entryOfX == u"size+1")
                ++e.size;
            if (!isX || entryOfX != u"missing")
                entries["www/upd/" + name] = e;
            rows.append({site(), "www/", "upd/", name, "", qint32(bytes.size())});
        }
        QVERIFY2(server.start(), qPrintable(server.error()));
        if (entryOfX != u"no-manifest")
            QVERIFY(keepManifest(fx, m_key.privatePem, entries));
        if (keys)
            fx.inst.config.updaterKeys = {m_otherKey.publicKey, m_key.publicKey};  // any one of them may sign
        fx.writeList(rows);
        const QString x = fx.dload() + "x.dat";
        if (oldCopy)
            writeFile(x, kOldCopy.toUtf8());
        fx.inst.config.connections = connections;
        fx.inst.config.ftpPort = server.port();
        fx.inst.config.ftpsRequired = ftps;
        fx.inst.config.caFile = m_ca.caFile();

        FtpWindow fw(server.port());
        if (ftps)
            fw.ftp->setTls({true, m_ca.caFile()});
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);

        const QString log = fw.w.txtLog();
        const auto stored = fx.readRows();
        QCOMPARE(stored.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(readFile(fx.dload() + files[i].first), files[i].second);
            QCOMPARE(stored[i].progress, 2);
        }
        if (installed || oldCopy)
            QCOMPARE(readFile(x), installed ? (substitute ? other : files[3].second) : kOldCopy.toUtf8());
        else
            QVERIFY(!QFileInfo::exists(x));
        QVERIFY(!QFileInfo::exists(x + ".qvnold"));
        QCOMPARE(stored[3].state, installed ? 0 : 3);
        QCOMPARE(stored[3].progress, installed ? 2 : 0);
        QCOMPARE(count(log, QStringLiteral("Retrieve:") + x), retrieves);
        if (!reason.isEmpty())
            QCOMPARE(count(log, refusalLine(x, "www/upd/x.dat", reason)), refusals);
        QVERIFY2(!log.contains(QStringLiteral("マニフェスト")) || !reason.isEmpty(), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("ﾌｧｲﾙｻｲｽﾞが、")));  // every size was the list's
        if (installed) {
            QVERIFY(log.endsWith(QStringLiteral("DL終了")));
            QVERIFY(dialogs.boxes.isEmpty());
        } else {
            QVERIFY(log.endsWith(QStringLiteral("DL中断: ") + x + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞに失敗したため中断しました")));
            QCOMPARE(dialogs.boxes.size(), 1);
            QCOMPARE(dialogs.boxes[0].text, FailureBox(x));
            QCOMPARE(fx.eventNames(), QStringList{"ダウンロード開始"});
        }
    }

    // With keys but no kept manifest that verifies, no file is accepted: its line once,
    // then the first row is refused without a login or a transfer, and every installed
    // copy stays.
    void noUsableManifest_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("line");  // %1: the kept manifest's path
        const QString missing = QStringLiteral("ｴﾗｰ: %1 がありません。更新の確認が済むまでファイルを受け入れません。\r\n");
        const QString refused = QStringLiteral("ｴﾗｰ: マニフェスト %1 を受け入れません (%2)。更新しません。\r\n");
        QTest::addRow("none/1") << 1 << "none" << missing;
        QTest::addRow("none/2") << 2 << "none" << missing;
        QTest::addRow("signed-with-another-key")
            << 1 << "other-key" << refused.arg("%1", QStringLiteral("署名を確かめられません: 署名が一致しません"));
        QTest::addRow("changed-after-signing/2")
            << 2 << "changed" << refused.arg("%1", QStringLiteral("署名を確かめられません: 署名が一致しません"));
        QTest::addRow("signature-missing")
            << 1 << "no-sig" << refused.arg("%1", QStringLiteral("署名を確かめられません: 署名ファイルがありません"));
        QTest::addRow("other-program")
            << 1 << "program-456" << refused.arg("%1", QStringLiteral("別のプログラムのものです: 000456"));
    }
    void noUsableManifest()
    {
        QFETCH(int, connections);
        QFETCH(QString, kept);
        QFETCH(QString, line);
        InstallFixture fx;
        fx.quietSettings();
        PyFtpServer server({"--user", kUser, "--password", kPass});
        const QByteArray a = patternBytes(3000, 1), b = patternBytes(5000, 2);
        server.writeFile("www/a.dat", a);
        server.writeFile("www/b.dat", b);
        QVERIFY2(server.start(), qPrintable(server.error()));
        const std::map<QString, ManifestEntry> entries{{"www/a.dat", entryOf(a)}, {"www/b.dat", entryOf(b)}};
        const QString path = keptManifestPath(fx);
        if (kept == u"other-key" || kept == u"changed" || kept == u"no-sig")
            QVERIFY(keepManifest(fx, (kept == u"other-key" ? m_otherKey : m_key).privatePem, entries));
        if (kept == u"program-456")
            QVERIFY(keepManifest(fx, m_key.privatePem, entries, 456));
        if (kept == u"changed") {
            // The entry of a.dat now names other bytes of its size.
            const QByteArray text = readFile(path);
            const QByteArray hex = entryOf(a).sha256.toHex();
            QVERIFY(text.contains(hex));
            writeFile(path, QByteArray(text).replace(hex, entryOf(patternBytes(3000, 9)).sha256.toHex()));
        }
        if (kept == u"no-sig")
            QVERIFY(QFile::remove(path + ".sig"));
        fx.inst.config.updaterKeys = {m_key.publicKey};
        fx.inst.config.connections = connections;
        fx.inst.config.ftpPort = server.port();
        fx.writeList({{site(), "www/", "", "a.dat", "", 3000}, {site(), "www/", "", "b.dat", "", 5000}});
        writeFile(fx.dload() + "a.dat", "a before");
        writeFile(fx.dload() + "b.dat", "b before");

        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);

        const QString log = fw.w.txtLog();
        QCOMPARE(count(log, line.arg(path)), 1);
        QVERIFY2(log.contains(refusalLine(fx.dload() + "a.dat", "www/a.dat", kNoEntry)), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Retrieve:")));
        QVERIFY(!log.contains(QStringLiteral("接続中です｡")));
        QCOMPARE(readFile(fx.dload() + "a.dat"), QByteArray("a before"));
        QCOMPARE(readFile(fx.dload() + "b.dat"), QByteArray("b before"));
        for (const StoredRow &r : fx.readRows()) {
            QCOMPARE(r.state, 3);
            QCOMPARE(r.progress, 0);
        }
        // Two sessions may both have been handed a row; the box names the one whose
        // refusal came back first.
        QCOMPARE(dialogs.boxes.size(), 1);
        const QStringList named{FailureBox(fx.dload() + "a.dat"), FailureBox(fx.dload() + "b.dat")};
        QVERIFY2(named.mid(0, connections).contains(dialogs.boxes[0].text), qPrintable(dialogs.boxes[0].text));
    }

    // A file fetched from elsewhere than the list's site is checked against the entry of
    // the path the list names: a mainte.txt redirection to another login and folder, one
    // to a LAN folder, and a row the list itself marks LAN (its entry: the LAN root, the
    // sub-folder and the name, read as a path from "/"). The manifest also vouches for
    // what is served under the path it is fetched from, which must not count: a row whose
    // listed path has no entry is refused without a transfer.
    void fetchedElsewhere_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("substitute");
        QTest::addColumn<bool>("listed");  // the manifest names the row's listed path
        for (const char *route : {"ftp-redirect", "lan-redirect", "lan-row"}) {
            QTest::addRow("%s-genuine", route) << QString::fromLatin1(route) << false << true;
            QTest::addRow("%s-substitute", route) << QString::fromLatin1(route) << true << true;
            QTest::addRow("%s-unlisted", route) << QString::fromLatin1(route) << false << false;
        }
    }
    void fetchedElsewhere()
    {
        QFETCH(QString, route);
        QFETCH(bool, substitute);
        QFETCH(bool, listed);
        InstallFixture fx;
        fx.quietSettings();
        const QByteArray genuine = patternBytes(5000, 3), other = patternBytes(5000, 77);
        const QByteArray served = substitute ? other : genuine;
        PyFtpServer server({"--user", "other", "--password", "pw2"});
        server.writeFile("new/upd/f.dat", served);
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString lan = fx.base() + QStringLiteral("/share/");
        writeFile(lan + "upd/f.dat", served);
        QString lanRoot = lan;
        lanRoot.replace(u'/', u'\\');

        QString sitePath = QStringLiteral("old/upd/f.dat");
        std::map<QString, ManifestEntry> entries{{"new/upd/f.dat", entryOf(served)}};
        if (route == u"lan-row") {
            sitePath = (lan + "upd/f.dat").mid(1);
            fx.writeList({{InstallFixture::connection("LAN", "", ""), lanRoot, "upd\\", "f.dat", "", 5000}});
        } else {
            const QString to = route == u"ftp-redirect" ? InstallFixture::connection(kHost, "other", "pw2")
                                                        : InstallFixture::connection("LAN", "", "");
            writeFile(fx.dload() + "mainte.txt",
                      QStringLiteral("[Data Setting1]\r\nFrom Url=%1\r\nFrom Path=old/\r\nTo   Url=%2\r\nTo   Path=%3\r\n")
                          .arg(InstallFixture::scramble(site()), InstallFixture::scramble(to),
                               route == u"ftp-redirect" ? QStringLiteral("new/") : lanRoot)
                          .toLatin1());
            fx.writeList({{site(), "old/", "upd/", "f.dat", "", 5000}});
            entries[(lan + "upd/f.dat").mid(1)] = entryOf(served);
        }
        if (listed)
            entries[sitePath] = entryOf(genuine);
        QVERIFY(keepManifest(fx, m_key.privatePem, entries));
        fx.inst.config.updaterKeys = {m_key.publicKey};
        const QString local = fx.dload() + "f.dat";
        writeFile(local, kOldCopy.toUtf8());

        FtpWindow fw(server.port());
        ScriptedDialogs dialogs;
        InstallRun(fx.inst, fw.w);

        const QString log = fw.w.txtLog();
        const auto rows = fx.readRows();
        const bool installed = listed && !substitute;
        // The file really came the way of the route (and not at all without an entry).
        QCOMPARE(count(log, QStringLiteral("Retrieve:") + local) > 0, listed && route == u"ftp-redirect");
        QCOMPARE(log.contains(QStringLiteral("ｺﾋﾟｰ終了: ") + local), listed && route != u"ftp-redirect");
        QCOMPARE(readFile(local), installed ? genuine : kOldCopy.toUtf8());
        QCOMPARE(rows[0].state, installed ? 0 : 3);
        QCOMPARE(count(log, refusalLine(local, sitePath, kOtherDigest)), substitute ? 5 : 0);
        QCOMPARE(count(log, refusalLine(local, sitePath, kNoEntry)), listed ? 0 : 1);
        QCOMPARE(dialogs.boxes.size(), installed ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TstInstallTrust)
#include "tst_installtrust.moc"
