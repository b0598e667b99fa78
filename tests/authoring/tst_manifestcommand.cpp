// "qvn-admin manifest" run as the maker runs it: a site tree with nested folders becomes a
// manifest whose every line is the file's SHA-256 and size as computed here (and as
// sha256sum checks them in the tree), signed so that the public key keygen printed
// verifies it; the manifest never lists itself; and what it refuses leaves the previous
// manifest and signature exactly as they were.
#include "platform/crypto/signature.h"
#include "support/adminprocess.h"
#include "support/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace qvn;
using namespace qvn::test;

namespace {

const QString kExpires = QStringLiteral("2099-12-31T23:59:59Z");

// The files of the site tree the cases start from: the site's login root with the list,
// the customer data file, the update check's files, and data files in nested folders.
const std::map<QString, QByteArray> &siteFiles()
{
    static const std::map<QString, QByteArray> files{
        {QStringLiteral("www/dload/000123.mdb"), QByteArray("list database\0\1\2", 16).repeated(500)},
        {QStringLiteral("www/dload/qvp000123.dat"), "customer data"},
        {QStringLiteral("www/itest.txt"), "12.0.3\r\n"},
        {QStringLiteral("www/mainte.txt"), "[List Setting1]\r\n"},
        {QStringLiteral("www/qvn_update.exe"), QByteArray(70000, '\x90')},
        {QStringLiteral("www/files/empty.dat"), QByteArray()},
        {QStringLiteral("www/files/a/b/c/deep.dat"), "deep"},
        {QStringLiteral("www/files/データ/価格表 2027.csv"), "品番,価格\n"},
        {QStringLiteral("www/files/.hidden"), "hidden files are files too"},
        {QStringLiteral("www/files/Z-upper-sorts-first"), "Z"},
    };
    return files;
}

// The manifest text the tree must give, made here from the tree's bytes.
QByteArray expectedManifest(const std::map<QString, QByteArray> &files)
{
    QByteArray text = "qvn-manifest 1\nprogram 000123\nversion 12.0.3\nexpires " + kExpires.toUtf8() + '\n';
    for (const auto &[path, content] : files)  // QString order, as the format sorts
        text += "file " + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + ' '
                + QByteArray::number(content.size()) + ' ' + path.toUtf8() + '\n';
    return text;
}

// The folder's plain files, by name.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

class TestManifestCommand : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_key;           // the private key keygen wrote
    QByteArray m_publicKey;  // the public key it printed

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A fresh site tree in the folder name.
    QString makeTree(const QString &name)
    {
        const QString root = path(name);
        QDir(root).removeRecursively();
        for (const auto &[rel, content] : siteFiles())
            if (!writeFile(root + u'/' + rel, content))
                return {};
        QDir().mkpath(root + QStringLiteral("/www/files/empty-folder"));
        return root;
    }

    QStringList args(const QString &root, const QString &out) const
    {
        return {"manifest", "--key",  m_key,    "--program", "123",  "--version",
                "12.0.3",   "--expires", kExpires, "--root",    root, "--out", out};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const AdminRun r = runAdmin({"keygen", path("keys")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const auto key = DecodePublicKey(r.out.trimmed().split(u'\n').last());
        QVERIFY2(key, qPrintable(r.out));
        m_publicKey = *key;
        m_key = path("keys/qvn-signing-key.pem");
    }

    // Every file of a nested tree with its size and SHA-256, sorted, and nothing else (not
    // the empty folder); the signature is what "sign" writes and verifies with the printed
    // key; sha256sum agrees with every entry in the tree itself.
    void nestedTree()
    {
        const QString root = makeTree(QStringLiteral("site"));
        QVERIFY(!root.isEmpty());
        const QString out = path(QStringLiteral("release/000123.manifest"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("release"))));
        const AdminRun r = runAdmin(args(root, out));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Only the upper-case name is worth a warning: the publishing run stores names in lower case.
        QCOMPARE(r.err.count(QLatin1String("warning:")), 1);
        QVERIFY2(r.err.contains(QLatin1String("www/files/Z-upper-sorts-first: upper-case")), qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("%1 files").arg(siteFiles().size())), qPrintable(r.out));
        const QByteArray text = readFile(out);
        QCOMPARE(text, expectedManifest(siteFiles()));
        QCOMPARE(filesIn(path(QStringLiteral("release"))),
                 (QStringList{QStringLiteral("000123.manifest"), QStringLiteral("000123.manifest.sig")}));

        const QString sig = out + QStringLiteral(".sig");
        QCOMPARE(VerifyFileSignature(m_publicKey, out, sig), SignatureCheck::Good);
        // The same form as "sign": the same bytes for the same file and key.
        QVERIFY(writeFile(path(QStringLiteral("copy/000123.manifest")), text));
        QCOMPARE(runAdmin({"sign", "--key", m_key, path(QStringLiteral("copy/000123.manifest"))}).code, 0);
        QCOMPARE(readFile(path(QStringLiteral("copy/000123.manifest.sig"))), readFile(sig));
        // A manifest changed afterwards no longer verifies.
        QVERIFY(writeFile(out, QByteArray(text).replace("version 12.0.3", "version 12.0.4")));
        QCOMPARE(VerifyFileSignature(m_publicKey, out, sig), SignatureCheck::Mismatch);

        const QString sha256sum = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
        if (sha256sum.isEmpty())
            QSKIP("no sha256sum");
        QByteArray sums;
        for (const QByteArray &line : text.split('\n'))
            if (line.startsWith("file ")) {
                const QList<QByteArray> f = line.split(' ');
                sums += f.at(1) + "  " + line.mid(5 + 64 + 1 + f.at(2).size() + 1) + '\n';
            }
        QVERIFY(writeFile(path(QStringLiteral("sums")), sums));
        QProcess check;
        check.setWorkingDirectory(root);
        check.start(sha256sum, {"--check", "--strict", path(QStringLiteral("sums"))});
        QVERIFY(check.waitForFinished(30000));
        QCOMPARE(check.exitCode(), 0);
        QCOMPARE(check.readAllStandardOutput().count(": OK\n"), qsizetype(siteFiles().size()));
    }

    // FILE inside DIR: neither it nor its signature is listed, also when a previous run left
    // them there; nor the manifest's published place when FILE is elsewhere.
    void outputInsideTheTree_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("nameWarning");
        QTest::addRow("published-place") << "www/dload/000123.manifest" << false;
        QTest::addRow("other-name-at-root") << "release.manifest" << true;
        QTest::addRow("through-dot-dot") << "www/files/../x.manifest" << true;
    }
    void outputInsideTheTree()
    {
        QFETCH(QString, out);
        QFETCH(bool, nameWarning);
        const QString root = makeTree(QStringLiteral("inside"));
        QVERIFY(!root.isEmpty());
        const QString outPath = root + u'/' + out;
        for (int run = 0; run < 2; ++run) {
            const AdminRun r = runAdmin(args(root, outPath));
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QCOMPARE(r.err.contains(QLatin1String("warning: publish")), nameWarning);
            QCOMPARE(readFile(outPath), expectedManifest(siteFiles()));
            QCOMPARE(VerifyFileSignature(m_publicKey, outPath, outPath + QStringLiteral(".sig")), SignatureCheck::Good);
        }
        // Elsewhere FILE is written, but a stale copy at the published place is not listed.
        if (!out.startsWith(QLatin1String("www/dload/"))) {
            QVERIFY(writeFile(root + QStringLiteral("/www/dload/000123.manifest"), "stale"));
            QVERIFY(writeFile(root + QStringLiteral("/www/dload/000123.manifest.sig"), "stale"));
            QCOMPARE(runAdmin(args(root, outPath)).code, 0);
            QCOMPARE(readFile(outPath), expectedManifest(siteFiles()));
        }
    }

    // Each refusal: its exit status and message, and the previous manifest and signature
    // left byte for byte, with no other file beside them.
    void refusals_data()
    {
        QTest::addColumn<QString>("spoil");  // what the case changes, see refusals()
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addRow("no-key-option") << "drop --key" << 2 << "--key is required";
        QTest::addRow("no-out-option") << "drop --out" << 2 << "--out is required";
        QTest::addRow("no-expires-option") << "drop --expires" << 2 << "--expires is required";
        QTest::addRow("program-twice") << "add --program 124" << 2 << "--program is given more than once";
        QTest::addRow("unknown-option") << "add --force" << 2 << "Unknown option";
        QTest::addRow("extra-argument") << "add extra" << 2 << "expected 0 argument";
        QTest::addRow("program-0") << "set --program 0" << 2 << "--program";
        QTest::addRow("program-7-digits") << "set --program 1000000" << 2 << "--program";
        QTest::addRow("program-negative") << "set --program -5" << 2 << "--program";
        QTest::addRow("program-letter") << "set --program 12a" << 2 << "--program";
        QTest::addRow("version-double-dot") << "set --version 1..2" << 2 << "--version";
        QTest::addRow("version-letter") << "set --version v12" << 2 << "--version";
        QTest::addRow("expires-feb-30") << "set --expires 2099-02-30T00:00:00Z" << 2 << "--expires";
        QTest::addRow("expires-no-z") << "set --expires 2099-01-31T00:00:00" << 2 << "--expires";
        QTest::addRow("expires-offset") << "set --expires 2099-01-31T00:00:00+09:00" << 2 << "--expires";
        QTest::addRow("expires-passed") << "set --expires 2020-01-01T00:00:00Z" << 2 << "already passed";
        QTest::addRow("root-is-a-file") << "root file" << 1 << "not a folder";
        QTest::addRow("root-missing") << "root missing" << 1 << "not a folder";
        QTest::addRow("key-missing") << "key missing" << 1 << "missing.pem";
        QTest::addRow("key-not-pem") << "key text" << 1 << "not a PEM private key";
        QTest::addRow("key-public-half") << "key public" << 1 << "not a PEM private key";
        QTest::addRow("name-with-line-end") << "file www/files/two\nlines" << 1 << "cannot name";
        QTest::addRow("name-with-backslash") << "file www/files/back\\slash" << 1 << "cannot name";
        QTest::addRow("name-with-tab") << "file www/files/a\tb" << 1 << "cannot name";
        QTest::addRow("link-to-outside-file") << "link file" << 1 << "symbolic link";
        QTest::addRow("link-to-outside-folder") << "link folder" << 1 << "symbolic link";
        QTest::addRow("dangling-link") << "link nowhere" << 1 << "symbolic link";
        QTest::addRow("fifo") << "fifo" << 1 << "not a regular file";
    }
    void refusals()
    {
        QFETCH(QString, spoil);
        QFETCH(int, code);
        QFETCH(QString, message);
        QString root = makeTree(QStringLiteral("refused"));
        QVERIFY(!root.isEmpty());
        const QString release = path(QStringLiteral("refused-release"));
        QDir(release).removeRecursively();
        const QString out = release + QStringLiteral("/000123.manifest");
        QVERIFY(writeFile(out, "previous manifest\n"));
        QVERIFY(writeFile(out + QStringLiteral(".sig"), "previous signature\n"));
        QVERIFY(writeFile(path(QStringLiteral("outside/secret")), "not for the site"));
        QVERIFY(writeFile(path(QStringLiteral("not-a-key.pem")), "just text\n"));
        QVERIFY(writeFile(path(QStringLiteral("public.pem")),
                          "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
                          "-----END PUBLIC KEY-----\n"));

        QStringList a = args(root, out);
        const QStringList words = spoil.split(u' ');
        const QString what = words.at(0);
        const QString arg = words.value(1);
        auto valueOf = [&](const QString &option) { return a.indexOf(option) + 1; };
        if (what == u"drop") {
            a.remove(a.indexOf(arg), 2);
        } else if (what == u"add") {
            a << words.mid(1);
        } else if (what == u"set") {
            a[valueOf(arg)] = words.at(2);
        } else if (what == u"root") {
            a[valueOf(QStringLiteral("--root"))] = arg == u"file" ? root + QStringLiteral("/www/itest.txt") : path("none");
        } else if (what == u"key") {
            a[valueOf(QStringLiteral("--key"))] = arg == u"missing" ? path(QStringLiteral("missing.pem"))
                                                  : arg == u"text"  ? path(QStringLiteral("not-a-key.pem"))
                                                                    : path(QStringLiteral("public.pem"));
        } else if (what == u"file") {
            QVERIFY(writeFile(root + u'/' + spoil.mid(5), "x"));
        } else if (what == u"link") {
            const QString target = arg == u"file"     ? path(QStringLiteral("outside/secret"))
                                   : arg == u"folder" ? path(QStringLiteral("outside"))
                                                      : path(QStringLiteral("nowhere"));
            QVERIFY(QFile::link(target, root + QStringLiteral("/www/files/a/linked")));
        } else if (what == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/www/files/pipe")).constData(), 0600), 0);
        } else {
            QFAIL("unknown case");
        }

        const AdminRun r = runAdmin(a);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QCOMPARE(readFile(out), QByteArray("previous manifest\n"));
        QCOMPARE(readFile(out + QStringLiteral(".sig")), QByteArray("previous signature\n"));
        QCOMPARE(filesIn(release), (QStringList{QStringLiteral("000123.manifest"), QStringLiteral("000123.manifest.sig")}));
        // The refused path is named.
        if (what == u"file" || what == u"link" || what == u"fifo")
            QVERIFY2(r.err.contains(QLatin1String("www/files/")), qPrintable(r.err));
    }

    // An out folder that cannot be written: refused, and no manifest without its signature.
    void unwritableOutput()
    {
        const QString root = makeTree(QStringLiteral("unwritable"));
        QVERIFY(!root.isEmpty());
        const AdminRun r = runAdmin(args(root, path(QStringLiteral("no/such/folder/000123.manifest"))));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QLatin1String("000123.manifest")), qPrintable(r.err));
        QVERIFY(!QFile::exists(path(QStringLiteral("no"))));
    }
};

QTEST_GUILESS_MAIN(TestManifestCommand)
#include "tst_manifestcommand.moc"
