#include "platform/crypto/sha256.h"

#include <QFile>

#include <openssl/evp.h>

#include <stdexcept>

namespace qvn {

void Sha256::CtxFree::operator()(evp_md_ctx_st *c) const
{
    EVP_MD_CTX_free(c);
}

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx)
        throw std::bad_alloc();
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    // SHA-256 is always there in libcrypto; a failure here is memory running out.
    if (EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    m_count = 0;
}

void Sha256::add(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    EVP_DigestUpdate(m_ctx.get(), data, size_t(size));
    m_count += size;
}

bool Sha256::addFilePrefix(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray buffer(qsizetype(1) << 20, Qt::Uninitialized);
    qint64 left = bytes;
    while (left > 0) {
        const qint64 n = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        if (n <= 0)
            return false;
        add(buffer.constData(), n);
        left -= n;
    }
    return true;
}

QByteArray Sha256::result() const
{
    // Finishing consumes a context, so a copy is finished and the running one kept.
    std::unique_ptr<evp_md_ctx_st, CtxFree> copy(EVP_MD_CTX_new());
    QByteArray digest(kBytes, '\0');
    unsigned int n = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_ctx.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), reinterpret_cast<unsigned char *>(digest.data()), &n) != 1 || n != kBytes)
        throw std::bad_alloc();
    return digest;
}

std::optional<FileDigest> DigestOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    Sha256 hash;
    QByteArray buffer(qsizetype(1) << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.add(buffer.constData(), n);
    }
    return FileDigest{hash.result(), hash.count()};
}

}  // namespace qvn
