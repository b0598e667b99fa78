#include "platform/crypto/sha256.h"

#include <QFile>

#include <openssl/evp.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qvn {

void Sha256::CtxFree::operator()(evp_md_ctx_st *c) const
{
    EVP_MD_CTX_free(c);
}

// The thread that digests a long input, and the ring of buffers it takes the input from.
// The producer fills slot `fill` and hands it over whole (or partly, on drain); the
// thread digests handed-over slots in order. Only the thread touches the context while
// slots are pending.
struct Sha256::Worker
{
    static constexpr int kSlots = 16;
    static constexpr qint64 kSlotBytes = 64 << 10;
    static constexpr int kWakeAt = 4;  // slots handed over before the thread is woken

    explicit Worker(evp_md_ctx_st *ctx) : ctx(ctx), ring(kSlots), used(kSlots, 0)
    {
        for (auto &slot : ring)
            slot.resize(size_t(kSlotBytes));
        thread = std::thread([this] { run(); });
    }
    ~Worker()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Copies bytes into the ring, handing over each slot that becomes full.
    void add(const char *data, qint64 size)
    {
        while (size > 0) {
            if (used[fill] == kSlotBytes)
                handOver();
            const qint64 n = std::min(size, kSlotBytes - used[fill]);
            std::memcpy(ring[fill].data() + used[fill], data, size_t(n));
            used[fill] += n;
            data += n;
            size -= n;
        }
    }
    // Room in the slot being filled (handing it over first when it is full).
    char *room(qint64 want, qint64 &room)
    {
        if (used[fill] == kSlotBytes)
            handOver();
        room = std::min(want, kSlotBytes - used[fill]);
        return ring[fill].data() + used[fill];
    }
    void commit(qint64 n) { used[fill] += n; }
    // Hands over the slot being filled (if it holds anything) and waits until every slot
    // handed over is digested.
    void drain()
    {
        if (used[fill] > 0)
            handOver();
        std::unique_lock lock(mutex);
        if (pending > 0) {
            flushing = true;
            wake.notify_one();
            done.wait(lock, [this] { return pending == 0; });
            flushing = false;
        }
    }

private:
    void handOver()
    {
        std::unique_lock lock(mutex);
        // The thread is woken once a few slots wait, not for each one: a wake-up for
        // every 64 KiB (some 40 microseconds of digest work) is a context switch each time.
        if (++pending == kWakeAt)
            wake.notify_one();
        fill = (fill + 1) % kSlots;
        // The next slot is free once the thread has digested what it held.
        done.wait(lock, [this] { return pending < kSlots; });
        used[fill] = 0;
    }
    void run()
    {
        int next = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return pending >= kWakeAt || (pending > 0 && flushing) || stopping; });
            if (pending == 0)
                return;
            // Once awake, the thread digests until nothing waits.
            while (pending > 0) {
                const qint64 n = used[next];
                lock.unlock();
                EVP_DigestUpdate(ctx, ring[next].data(), size_t(n));
                lock.lock();
                next = (next + 1) % kSlots;
                --pending;
                done.notify_all();
            }
        }
    }

    evp_md_ctx_st *ctx;
    std::vector<std::vector<char>> ring;
    std::vector<qint64> used;
    int fill = 0;
    int pending = 0;  // slots handed over and not yet digested
    bool stopping = false;
    bool flushing = false;  // the producer waits for every slot handed over
    std::mutex mutex;
    std::condition_variable wake, done;
    std::thread thread;
};

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx)
        throw std::bad_alloc();
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    drain();
    // SHA-256 is always there in libcrypto; a failure here is memory running out.
    if (EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    m_count = 0;
}

void Sha256::drain() const
{
    if (m_worker)
        m_worker->drain();
}

void Sha256::add(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    m_count += size;
    if (!m_worker && m_count > kBackgroundFrom)
        m_worker = std::make_unique<Worker>(m_ctx.get());
    if (m_worker)
        m_worker->add(data, size);
    else
        EVP_DigestUpdate(m_ctx.get(), data, size_t(size));
}

char *Sha256::room(qint64 want, qint64 &room)
{
    want = std::max<qint64>(want, 1);
    // The worker starts with the input that passes kBackgroundFrom, as in add().
    if (!m_worker && m_count + want > kBackgroundFrom && m_count > 0)
        m_worker = std::make_unique<Worker>(m_ctx.get());
    if (m_worker)
        return m_worker->room(want, room);
    want = std::min<qint64>(want, Worker::kSlotBytes);
    if (m_staging.size() < want)
        m_staging.resize(want);
    room = want;
    return m_staging.data();
}

void Sha256::commit(qint64 n)
{
    if (n <= 0)
        return;
    m_count += n;
    if (m_worker)
        m_worker->commit(n);
    else
        EVP_DigestUpdate(m_ctx.get(), m_staging.constData(), size_t(n));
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
    drain();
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
