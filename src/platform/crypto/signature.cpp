/*
 * Checks and makes Ed25519 signatures over whole files and byte arrays through libcrypto. Each
 * library object is held in a unique_ptr with its own deleter, so every early return frees what
 * was made so far. Keys and signatures are accepted only in canonical base64 (decodeExact), and a
 * file is mapped by FileContent and handed to the library in a single call. When a library call
 * fails, its error queue is emptied, either into a message (libraryError) or by ERR_clear_error.
 * Signing reads the PEM key through readPrivateKey and signs through signWith.
 */
#include "platform/crypto/signature.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace qvn {
namespace {

struct PkeyFree
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree
{
    void operator()(BIO *b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The library's reason for the last failure (and an empty error queue afterwards, so
// that a later call does not report an old failure).
QString libraryError(const char *what)
{
    // Only the earliest queued error is named; the clear then drops any later ones still in the
    // queue.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    QString text = QString::fromLatin1(what);
    if (e != 0) {
        char buf[256];
        // ERR_error_string_n writes at most sizeof buf bytes, terminator included, so a long
        // reason is cut short rather than overrunning the buffer.
        ERR_error_string_n(e, buf, sizeof buf);
        text += QStringLiteral(": ") + QString::fromLatin1(buf);
    }
    return text;
}

// Exactly the canonical base64 of `bytes` bytes, or nullopt.
std::optional<QByteArray> decodeExact(const QByteArray &text, int bytes)
{
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // AbortOnBase64DecodingErrors refuses characters outside the alphabet. Encoding the result
    // again and comparing it with the input refuses text that decodes but is not in the form
    // toBase64 writes, such as missing padding. This gives each key one text form: 32 bytes are
    // exactly 44 characters ending in one '=', and 64 bytes are 88 characters ending in "==".
    if (!r || r.decoded.size() != bytes || r.decoded.toBase64() != text)
        return std::nullopt;
    return r.decoded;
}

// The whole content of a file, mapped rather than copied (an updater program may be
// large; Ed25519 signs the message as a whole, so it cannot be fed in pieces).
class FileContent
{
public:
    explicit FileContent(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return;
        m_size = m_file.size();
        // An empty file counts as read without any mapping; data() then still gives a usable
        // pointer.
        if (m_size == 0) {
            m_ok = true;
            return;
        }
        // The mapping lasts until the destructor unmaps it, so data() may only be used while this
        // object lives.
        m_data = m_file.map(0, m_size);
        m_ok = m_data != nullptr;
    }
    ~FileContent()
    {
        if (m_data)
            m_file.unmap(m_data);
    }
    FileContent(const FileContent &) = delete;
    FileContent &operator=(const FileContent &) = delete;

    bool ok() const { return m_ok; }
    QString errorString() const { return m_file.errorString(); }
    // Never null: with no mapping it points at a static byte while size() is 0, so callers can
    // always pass it as the message pointer.
    const unsigned char *data() const
    {
        static const unsigned char empty = 0;
        return m_data ? m_data : &empty;
    }
    size_t size() const { return size_t(m_size); }

private:
    QFile m_file;
    uchar *m_data = nullptr;
    qint64 m_size = 0;
    bool m_ok = false;
};

}  // namespace

std::optional<QByteArray> DecodePublicKey(const QString &text)
{
    // toLatin1 turns a character outside Latin-1 into '?', which is not base64, so such a key is
    // refused.
    return decodeExact(text.toLatin1(), kPublicKeyBytes);
}

std::optional<QList<QByteArray>> DecodePublicKeys(const QString &text)
{
    QList<QByteArray> keys;
    // Split keeps empty parts, so "A,,B" or a trailing comma gives an empty part, which is not 32
    // bytes and makes the whole text nullopt.
    for (const QString &part : text.split(u',')) {
        const auto key = DecodePublicKey(part.trimmed());
        if (!key)
            return std::nullopt;
        keys.append(*key);
    }
    if (keys.isEmpty())
        return std::nullopt;
    return keys;
}

SignatureCheck VerifyFileSignature(const QList<QByteArray> &publicKeys, const QString &filePath, const QString &sigPath)
{
    // Stays BadKey when the list is empty.
    SignatureCheck r = SignatureCheck::BadKey;
    for (const QByteArray &key : publicKeys) {
        r = VerifyFileSignature(key, filePath, sigPath);
        // Good ends the search. MissingSignature and MalformedSignature depend only on the
        // signature file, so no other key could change them. Mismatch, BadKey and UnreadableFile
        // go on to the next key. With keys [old, new] and a file signed by new, old gives
        // Mismatch, then new gives Good.
        if (r == SignatureCheck::Good || r == SignatureCheck::MissingSignature || r == SignatureCheck::MalformedSignature)
            return r;
    }
    return r;
}

SignatureCheck VerifyFileSignature(const QByteArray &publicKey, const QString &filePath, const QString &sigPath)
{
    if (publicKey.size() != kPublicKeyBytes)
        return SignatureCheck::BadKey;
    QFile sigFile(sigPath);
    if (!sigFile.exists())
        return SignatureCheck::MissingSignature;
    if (!sigFile.open(QIODevice::ReadOnly))
        return SignatureCheck::UnreadableFile;
    // Reading one byte past the limit tells an oversized file apart from one of exactly
    // kSignatureFileMax bytes, without reading all of it.
    const QByteArray sigText = sigFile.read(kSignatureFileMax + 1);
    if (sigText.size() > kSignatureFileMax)
        return SignatureCheck::MalformedSignature;
    // Wrapped base64 (line ends every 76 or 64 characters) is the same signature.
    QByteArray joined;
    // Blanks anywhere in the text are dropped, not only line ends, before the strict decode sees
    // it.
    for (const char ch : sigText)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n')
            joined += ch;
    const auto signature = decodeExact(joined, kSignatureBytes);
    if (!signature)
        return SignatureCheck::MalformedSignature;

    // Any failure to build the key from its 32 bytes is reported as BadKey, and the library's
    // queue is emptied.
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                         size_t(publicKey.size())));
    if (!key) {
        ERR_clear_error();
        return SignatureCheck::BadKey;
    }
    // The signature and key are checked before the file is mapped, so a malformed signature never
    // costs reading a large file.
    const FileContent content(filePath);
    if (!content.ok())
        return SignatureCheck::UnreadableFile;
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself: no digest is named.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        ERR_clear_error();
        return SignatureCheck::BadKey;
    }
    // Only a return of 1 is a valid signature; 0 and negative error values both come out as
    // Mismatch.
    const int r = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature->constData()),
                                   size_t(signature->size()), content.data(), content.size());
    ERR_clear_error();
    return r == 1 ? SignatureCheck::Good : SignatureCheck::Mismatch;
}

std::optional<SigningKeyPair> GenerateSigningKey(QString *error)
{
    PkeyCtx pctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY *raw = nullptr;
    if (!pctx || EVP_PKEY_keygen_init(pctx.get()) != 1 || EVP_PKEY_keygen(pctx.get(), &raw) != 1) {
        *error = libraryError("cannot generate an Ed25519 key");
        return std::nullopt;
    }
    // From here key owns the generated key, so every later return frees it.
    Pkey key(raw);
    SigningKeyPair pair;
    pair.publicKey.resize(kPublicKeyBytes);
    // publicSize goes in as the buffer size and comes back as the bytes written; any count but 32
    // is refused.
    size_t publicSize = size_t(kPublicKeyBytes);
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(pair.publicKey.data()), &publicSize) != 1
        || publicSize != size_t(kPublicKeyBytes)) {
        *error = libraryError("cannot read the public key");
        return std::nullopt;
    }
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no pass phrase are given, so the private key is written without encryption.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        *error = libraryError("cannot write the private key");
        return std::nullopt;
    }
    char *pem = nullptr;
    // pem points into the BIO's own buffer, so its bytes are copied into the QByteArray before bio
    // is freed on return.
    const long n = BIO_get_mem_data(bio.get(), &pem);
    pair.privatePem = QByteArray(pem, qsizetype(n));
    return pair;
}

namespace {

// The Ed25519 private key of a PEM text; nullptr and the reason in *error otherwise.
Pkey readPrivateKey(const QByteArray &privatePem, QString *error)
{
    // The memory BIO reads privatePem in place and does not outlive this function.
    Bio bio(BIO_new_mem_buf(privatePem.constData(), int(privatePem.size())));
    // A key protected by a pass phrase is refused rather than asked for on the terminal.
    pem_password_cb *noPassphrase = [](char *, int, int, void *) { return 0; };
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (!key) {
        *error = libraryError("not a PEM private key");
        return nullptr;
    }
    // A PEM key of another type parses but is refused here, with a message of its own because the
    // library reported no error.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        *error = QStringLiteral("not an Ed25519 key");
        return nullptr;
    }
    return key;
}

std::optional<QByteArray> signWith(EVP_PKEY *key, const unsigned char *data, size_t size, QString *error)
{
    MdCtx ctx(EVP_MD_CTX_new());
    QByteArray signature(kSignatureBytes, '\0');
    // written goes in as the buffer size; an Ed25519 signature is always 64 bytes, so any other
    // count is a failure.
    size_t written = size_t(kSignatureBytes);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &written, data, size) != 1
        || written != size_t(kSignatureBytes)) {
        *error = libraryError("cannot sign");
        return std::nullopt;
    }
    return signature;
}

}  // namespace

std::optional<QByteArray> SignFile(const QByteArray &privatePem, const QString &filePath, QString *error)
{
    // On failure readPrivateKey has already put the reason in *error.
    const Pkey key = readPrivateKey(privatePem, error);
    if (!key)
        return std::nullopt;
    const FileContent content(filePath);
    if (!content.ok()) {
        *error = filePath + QStringLiteral(": ") + content.errorString();
        return std::nullopt;
    }
    return signWith(key.get(), content.data(), content.size(), error);
}

std::optional<QByteArray> SignBytes(const QByteArray &privatePem, const QByteArray &data, QString *error)
{
    const Pkey key = readPrivateKey(privatePem, error);
    if (!key)
        return std::nullopt;
    return signWith(key.get(), reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), error);
}

QByteArray SignatureFileText(const QByteArray &signature)
{
    // One base64 line and a line end; on reading, the line end is dropped as a blank before
    // decodeExact.
    return signature.toBase64() + '\n';
}

}  // namespace qvn
