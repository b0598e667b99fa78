#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace qvn {

// Ed25519 signatures over whole files, through OpenSSL's libcrypto. The forms on disk are
// the standard ones, so any Ed25519 tool can make or check them:
//   public key      base64 of its 32 raw bytes ("updater_key" in qvn.conf)
//   private key     PEM (PKCS #8, "BEGIN PRIVATE KEY")
//   signature file  FILE.sig beside FILE: base64 of the 64 raw signature bytes, written on one
//                   line; read also when wrapped over several lines (as base64 and
//                   openssl base64 write it)
inline constexpr int kPublicKeyBytes = 32;
inline constexpr int kSignatureBytes = 64;
inline constexpr qint64 kSignatureFileMax = 4096;  // far above the base64 of 64 bytes, however wrapped
// A detached signature lies beside the file it signs, under the file's name and this suffix.
inline constexpr QLatin1StringView kSignatureSuffix(".sig");

// The raw key from its text form; nullopt unless the text is exactly the base64 of 32 bytes
// (canonical, padded, no blanks inside).
std::optional<QByteArray> DecodePublicKey(const QString &text);
// Several keys, separated by commas (blanks around each are ignored), any one of which may
// sign: a maker that changes keys ships the new key beside the old and signs with the new.
// nullopt unless every part is a key (DecodePublicKey) and there is at least one.
std::optional<QList<QByteArray>> DecodePublicKeys(const QString &text);

enum class SignatureCheck {
    Good,
    Mismatch,            // a well-formed signature that does not belong to this file and key
    MissingSignature,    // no signature file
    MalformedSignature,  // the signature file is not the base64 of 64 bytes
    UnreadableFile,      // the signed file (or the signature file) cannot be read
    BadKey,              // the public key is not a usable Ed25519 key
};

// Checks the detached signature in sigPath over the whole content of filePath.
SignatureCheck VerifyFileSignature(const QByteArray &publicKey, const QString &filePath, const QString &sigPath);
// The same with several keys: Good when one of them verifies; otherwise the answer of the
// last key tried (BadKey for an empty list).
SignatureCheck VerifyFileSignature(const QList<QByteArray> &publicKeys, const QString &filePath, const QString &sigPath);

// The maker's side.
struct SigningKeyPair
{
    QByteArray privatePem;
    QByteArray publicKey;  // 32 raw bytes
};
// A fresh key pair; nullopt (and the reason in *error) when the library fails.
std::optional<SigningKeyPair> GenerateSigningKey(QString *error);

// The raw 64-byte signature of the whole content of filePath with the PEM private key;
// nullopt and the reason in *error when the key is no Ed25519 private key or the file
// cannot be read.
std::optional<QByteArray> SignFile(const QByteArray &privatePem, const QString &filePath, QString *error);
// The same over bytes in memory (the same signature as SignFile over a file holding them).
std::optional<QByteArray> SignBytes(const QByteArray &privatePem, const QByteArray &data, QString *error);

// A signature file's content: the base64 line and a line end.
QByteArray SignatureFileText(const QByteArray &signature);

}  // namespace qvn
