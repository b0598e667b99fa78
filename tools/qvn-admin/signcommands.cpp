#include "signcommands.h"

#include "cli.h"
#include "platform/crypto/signature.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QSaveFile>

using namespace qvn;
using namespace qvn::admin;

namespace {

const QString kKeyFileName = QStringLiteral("qvn-signing-key.pem");
constexpr qint64 kKeyFileMax = 64 * 1024;  // a PEM key is a few hundred bytes

}  // namespace

int cmdKeygen(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Makes an Ed25519 key pair for signing the updater program and the lists.\n"
        "The private key is written to DIR/qvn-signing-key.pem (PEM, readable by its owner\n"
        "only; an existing key is never replaced). The public key is printed on the last\n"
        "line as the base64 of its 32 raw bytes: the value of updater_key in the [security]\n"
        "section of the installations' qvn.conf."));
    p.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The folder for the private key (made if missing)."));
    if (!parseCommand(p, args, 1))
        return 2;
    const QString dir = p.positionalArguments().at(0);
    if (!QDir().mkpath(dir)) {
        err(QStringLiteral("qvn-admin: cannot make the folder %1\n").arg(dir));
        return 1;
    }
    const QString path = QDir(dir).filePath(kKeyFileName);
    QString error;
    const auto pair = GenerateSigningKey(&error);
    if (!pair) {
        err(QStringLiteral("qvn-admin: %1\n").arg(error));
        return 1;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        err(QStringLiteral("qvn-admin: %1: %2\n")
                .arg(path, f.exists() ? QStringLiteral("a key is already there; it is not replaced") : f.errorString()));
        return 1;
    }
    if (f.write(pair->privatePem) != pair->privatePem.size() || !f.flush()) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(path, f.errorString()));
        f.close();
        f.remove();
        return 1;
    }
    f.close();
    out(QStringLiteral("private key: %1\n").arg(path));
    out(QStringLiteral("public key (qvn.conf [security] updater_key):\n"));
    out(QString::fromLatin1(pair->publicKey.toBase64()) + u'\n');
    return 0;
}

int cmdSign(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Signs FILE with the Ed25519 private key PEM and writes the detached signature to\n"
        "FILE.sig: the base64 of the 64 raw signature bytes on one line. Publish FILE.sig\n"
        "beside FILE (qvn_update.exe.sig, 000123.mdb.sig)."));
    p.addOption({QStringLiteral("key"), QStringLiteral("The private key (PEM), as written by keygen."), QStringLiteral("PEM")});
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to sign."));
    if (!parseCommand(p, args, 1))
        return 2;
    if (!p.isSet(QStringLiteral("key"))) {
        err(QStringLiteral("qvn-admin: --key PEM is required\n"));
        return 2;
    }
    const QString keyPath = p.value(QStringLiteral("key"));
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(keyPath, keyFile.errorString()));
        return 1;
    }
    const QByteArray pem = keyFile.read(kKeyFileMax + 1);
    if (pem.size() > kKeyFileMax) {
        err(QStringLiteral("qvn-admin: %1: not a PEM private key (too large)\n").arg(keyPath));
        return 1;
    }
    const QString file = p.positionalArguments().at(0);
    QString error;
    const auto signature = SignFile(pem, file, &error);
    if (!signature) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(keyPath, error));
        return 1;
    }
    const QString sigPath = file + QStringLiteral(".sig");
    QSaveFile sig(sigPath);
    const QByteArray text = SignatureFileText(*signature);
    if (!sig.open(QIODevice::WriteOnly) || sig.write(text) != text.size() || !sig.commit()) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(sigPath, sig.errorString()));
        return 1;
    }
    out(sigPath + u'\n');
    return 0;
}
