// Ed25519 detached signatures over files: the key and signature texts, the checks a
// received file goes through, and agreement with the openssl command line.
#include "platform/crypto/signature.h"
#include "support/files.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

Q_DECLARE_METATYPE(qvn::SignatureCheck)

namespace {

// How a case spoils the signed file, its signature or the key before the check.
enum class Change {
    None,
    EmptyFile,        // an empty file, signed as it is
    SigCrLf,          // the signature line ends in CR LF
    SigNoLineEnd,     // the signature line has no line end
    FileByteFlipped,  // one byte of the file changed after signing
    FileByteAdded,    // one byte appended after signing
    SigByteFlipped,   // one byte of the raw signature changed
    OtherKey,         // checked with another key
    SigNotBase64,
    SigTruncated,     // only the first 40 of its bytes
    SigTooLong,       // 65 bytes
    SigHuge,          // a signature file beyond any signature's size
    SigMissing,
    SigEmpty,
    FileMissing,
    KeyShort,         // a key of 31 bytes
};

struct Run
{
    int code = -1;
    QByteArray out;
};

Run run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), p.readAllStandardOutput() + p.readAllStandardError()};
}

}  // namespace

class TstSignature : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    SigningKeyPair m_key, m_other;
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        auto a = GenerateSigningKey(&error);
        auto b = GenerateSigningKey(&error);
        QVERIFY2(a && b, qPrintable(error));
        m_key = *a;
        m_other = *b;
        QCOMPARE(m_key.publicKey.size(), kPublicKeyBytes);
        QVERIFY(m_key.privatePem.startsWith("-----BEGIN PRIVATE KEY-----\n"));
        QVERIFY(m_key.publicKey != m_other.publicKey);
    }

    void publicKeyText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bytes");  // -1: refused
        const QByteArray raw(32, '\x7f');
        QTest::addRow("32-bytes") << QString::fromLatin1(raw.toBase64()) << 32;
        QTest::addRow("31-bytes") << QString::fromLatin1(raw.left(31).toBase64()) << -1;
        QTest::addRow("33-bytes") << QString::fromLatin1((raw + 'x').toBase64()) << -1;
        QTest::addRow("no-padding") << QString::fromLatin1(raw.toBase64(QByteArray::OmitTrailingEquals)) << -1;
        QTest::addRow("url-alphabet") << QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding)) << -1;
        QTest::addRow("blank-inside") << QString::fromLatin1(raw.toBase64()).insert(10, u' ') << -1;
        QTest::addRow("not-base64") << QStringLiteral("this is not a key at all, not one bit!!!!!!=") << -1;
        QTest::addRow("empty") << QString() << -1;
        QTest::addRow("non-latin") << QStringLiteral("鍵") << -1;
    }
    void publicKeyText()
    {
        QFETCH(QString, text);
        QFETCH(int, bytes);
        const auto key = DecodePublicKey(text);
        QCOMPARE(key ? int(key->size()) : -1, bytes);
    }

    // updater_key with several keys: every part a key, blanks around each ignored, no
    // empty part (a stray comma is a mistake in qvn.conf, not "no key").
    void publicKeyLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("keys");  // -1: refused
        const QString a = QString::fromLatin1(QByteArray(32, '\x11').toBase64());
        const QString b = QString::fromLatin1(QByteArray(32, '\x22').toBase64());
        QTest::addRow("one") << a << 1;
        QTest::addRow("two") << a + u',' + b << 2;
        QTest::addRow("blanks-around") << QStringLiteral(" %1 ,\t%2 ").arg(a, b) << 2;
        QTest::addRow("same-twice") << a + u',' + a << 2;
        QTest::addRow("empty") << QString() << -1;
        QTest::addRow("blank") << QStringLiteral("  ") << -1;
        QTest::addRow("comma-only") << QStringLiteral(",") << -1;
        QTest::addRow("trailing-comma") << a + u',' << -1;
        QTest::addRow("leading-comma") << u',' + a << -1;
        QTest::addRow("empty-middle") << a + QStringLiteral(", ,") + b << -1;
        QTest::addRow("one-bad") << a + QStringLiteral(",notakey") << -1;
        QTest::addRow("semicolon") << a + u';' + b << -1;
    }
    void publicKeyLists()
    {
        QFETCH(QString, text);
        QFETCH(int, keys);
        const auto decoded = DecodePublicKeys(text);
        QCOMPARE(decoded ? int(decoded->size()) : -1, keys);
        if (decoded)
            for (const QByteArray &k : *decoded)
                QVERIFY(k == QByteArray(32, '\x11') || k == QByteArray(32, '\x22'));
    }

    // A signature file wrapped over several lines, as base64 and openssl base64 write it,
    // is the same signature; a wrapped text with a character lost or a foreign one is not.
    void wrappedSignatures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<SignatureCheck>("expected");
        QTest::addRow("base64-w20") << "base64 -w 20" << SignatureCheck::Good;
        QTest::addRow("base64-default-76") << "base64" << SignatureCheck::Good;
        QTest::addRow("openssl-base64-64") << "openssl base64" << SignatureCheck::Good;
        QTest::addRow("crlf-every-16") << "crlf16" << SignatureCheck::Good;
        QTest::addRow("wrapped-char-lost") << "lost" << SignatureCheck::MalformedSignature;
        QTest::addRow("wrapped-foreign-char") << "foreign" << SignatureCheck::MalformedSignature;
    }
    void wrappedSignatures()
    {
        QFETCH(QString, how);
        QFETCH(SignatureCheck, expected);
        const QString file = path("wrapped.bin");
        QVERIFY(writeFile(file, QByteArray("a list database\n").repeated(100)));
        QString error;
        const auto raw = SignFile(m_key.privatePem, file, &error);
        QVERIFY2(raw, qPrintable(error));
        QVERIFY(writeFile(path("wrapped.raw"), *raw));
        const QByteArray line = raw->toBase64();
        auto wrap = [&](int width, const QByteArray &end) {
            QByteArray t;
            for (qsizetype i = 0; i < line.size(); i += width)
                t += line.mid(i, width) + end;
            return t;
        };
        QByteArray sigText;
        if (how.startsWith(QLatin1String("base64")) || how.startsWith(QLatin1String("openssl"))) {
            QStringList args = how.split(u' ');
            const QString program = QStandardPaths::findExecutable(args.takeFirst());
            if (program.isEmpty())
                QSKIP("the tool is not installed");
            if (how.startsWith(QLatin1String("openssl")))
                args << QStringLiteral("-in");
            const Run r = run(program, args << path("wrapped.raw"));
            QCOMPARE(r.code, 0);
            sigText = r.out;
        } else if (how == u"crlf16") {
            sigText = wrap(16, "\r\n");
        } else if (how == u"lost") {
            sigText = wrap(20, "\n").remove(25, 1);
        } else {
            sigText = wrap(20, "\n").replace(30, 1, "-");
        }
        QVERIFY2(sigText.count('\n') >= 2, sigText.constData());
        QVERIFY(writeFile(file + QStringLiteral(".sig"), sigText));
        QCOMPARE(VerifyFileSignature(m_key.publicKey, file, file + QStringLiteral(".sig")), expected);
        QCOMPARE(VerifyFileSignature(QList<QByteArray>{m_other.publicKey, m_key.publicKey}, file,
                                     file + QStringLiteral(".sig")),
                 expected);
    }

    void verify_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<SignatureCheck>("expected");
        QTest::addRow("good") << int(Change::None) << SignatureCheck::Good;
        QTest::addRow("good-empty-file") << int(Change::EmptyFile) << SignatureCheck::Good;
        QTest::addRow("good-crlf") << int(Change::SigCrLf) << SignatureCheck::Good;
        QTest::addRow("good-no-line-end") << int(Change::SigNoLineEnd) << SignatureCheck::Good;
        QTest::addRow("tampered-byte") << int(Change::FileByteFlipped) << SignatureCheck::Mismatch;
        QTest::addRow("appended-byte") << int(Change::FileByteAdded) << SignatureCheck::Mismatch;
        QTest::addRow("signature-byte") << int(Change::SigByteFlipped) << SignatureCheck::Mismatch;
        QTest::addRow("wrong-key") << int(Change::OtherKey) << SignatureCheck::Mismatch;
        QTest::addRow("bad-base64") << int(Change::SigNotBase64) << SignatureCheck::MalformedSignature;
        QTest::addRow("truncated-signature") << int(Change::SigTruncated) << SignatureCheck::MalformedSignature;
        QTest::addRow("long-signature") << int(Change::SigTooLong) << SignatureCheck::MalformedSignature;
        QTest::addRow("huge-signature-file") << int(Change::SigHuge) << SignatureCheck::MalformedSignature;
        QTest::addRow("empty-signature-file") << int(Change::SigEmpty) << SignatureCheck::MalformedSignature;
        QTest::addRow("missing-signature") << int(Change::SigMissing) << SignatureCheck::MissingSignature;
        QTest::addRow("missing-file") << int(Change::FileMissing) << SignatureCheck::UnreadableFile;
        QTest::addRow("short-key") << int(Change::KeyShort) << SignatureCheck::BadKey;
    }
    void verify()
    {
        QFETCH(int, change);
        QFETCH(SignatureCheck, expected);
        const auto c = Change(change);
        const QString file = path("payload.bin");
        const QString sig = file + QStringLiteral(".sig");
        QFile::remove(file);
        QFile::remove(sig);
        QByteArray content = c == Change::EmptyFile ? QByteArray() : QByteArray("the updater program\0\x01\x02", 22).repeated(300);
        QVERIFY(writeFile(file, content));
        QString error;
        const auto raw = SignFile(m_key.privatePem, file, &error);
        QVERIFY2(raw, qPrintable(error));
        QCOMPARE(raw->size(), kSignatureBytes);
        QByteArray sigText = SignatureFileText(*raw);
        QCOMPARE(sigText.count('\n'), 1);
        QByteArray key = m_key.publicKey;
        switch (c) {
        case Change::SigCrLf: sigText.replace("\n", "\r\n"); break;
        case Change::SigNoLineEnd: sigText.chop(1); break;
        case Change::FileByteFlipped: content[1000] = char(content[1000] ^ 0x01); break;
        case Change::FileByteAdded: content += 'x'; break;
        case Change::SigByteFlipped: {
            QByteArray r = *raw;
            r[5] = char(r[5] ^ 0x80);
            sigText = SignatureFileText(r);
            break;
        }
        case Change::OtherKey: key = m_other.publicKey; break;
        case Change::SigNotBase64: sigText = "*" + sigText.mid(1); break;
        case Change::SigTruncated: sigText = SignatureFileText(raw->left(40)); break;
        case Change::SigTooLong: sigText = SignatureFileText(*raw + 'x'); break;
        case Change::SigHuge: sigText = sigText.repeated(100); break;
        case Change::SigEmpty: sigText.clear(); break;
        case Change::KeyShort: key.chop(1); break;
        default: break;
        }
        if (c != Change::FileMissing)
            QVERIFY(writeFile(file, content));
        else
            QVERIFY(QFile::remove(file));
        if (c != Change::SigMissing)
            QVERIFY(writeFile(sig, sigText));
        QCOMPARE(VerifyFileSignature(key, file, sig), expected);
    }

    void signingRefusesUnusableKeys_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::addColumn<QString>("reason");
        QTest::addRow("not-pem") << QByteArray("just some text\n") << "not a PEM private key";
        QTest::addRow("empty") << QByteArray() << "not a PEM private key";
        QTest::addRow("public-half-only")
            << QByteArray("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
                          "-----END PUBLIC KEY-----\n")
            << "not a PEM private key";
    }
    void signingRefusesUnusableKeys()
    {
        QFETCH(QByteArray, pem);
        QFETCH(QString, reason);
        QVERIFY(writeFile(path("tosign"), "x"));
        QString error;
        QVERIFY(!SignFile(pem, path("tosign"), &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // What the openssl command line makes is read here: an encrypted key is refused at once
    // (never a pass-phrase prompt), a key of another kind is refused, and a signature made
    // by openssl verifies with the raw public key taken from openssl's own output.
    void agreesWithOpensslCommandLine()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("no openssl command line");
        const QString key = path("ossl.pem");
        QCOMPARE(run(openssl, {"genpkey", "-algorithm", "ED25519", "-out", key}).code, 0);
        const Run der = run(openssl, {"pkey", "-in", key, "-pubout", "-outform", "DER"});
        QCOMPARE(der.code, 0);
        const QByteArray publicKey = der.out.right(kPublicKeyBytes);  // the key ends the DER structure
        const QString file = path("ossl-signed.bin");
        QVERIFY(writeFile(file, QByteArray("signed by the command line\n").repeated(50)));
        QCOMPARE(run(openssl, {"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", file, "-out", path("ossl.raw")}).code, 0);
        QVERIFY(writeFile(file + QStringLiteral(".sig"), SignatureFileText(readFile(path("ossl.raw")))));
        QCOMPARE(VerifyFileSignature(publicKey, file, file + QStringLiteral(".sig")), SignatureCheck::Good);
        // Our signature with that key is the same bytes (Ed25519 signatures are deterministic).
        QString error;
        const auto ours = SignFile(readFile(key), file, &error);
        QVERIFY2(ours, qPrintable(error));
        QCOMPARE(*ours, readFile(path("ossl.raw")));

        QCOMPARE(run(openssl, {"genpkey", "-algorithm", "ED25519", "-aes256", "-pass", "pass:secret", "-out",
                               path("locked.pem")})
                     .code,
                 0);
        QVERIFY(!SignFile(readFile(path("locked.pem")), file, &error));
        QCOMPARE(run(openssl, {"genpkey", "-algorithm", "X25519", "-out", path("x25519.pem")}).code, 0);
        QVERIFY(!SignFile(readFile(path("x25519.pem")), file, &error));
        QVERIFY2(error.contains(QLatin1String("not an Ed25519 key")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TstSignature)
#include "tst_signature.moc"
