#pragma once
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct evp_md_ctx_st;

namespace qvn {

// SHA-256 fed in pieces, through libcrypto (which uses the processor's SHA instructions
// where it has them). A download hands it every chunk as the chunk is written, so that
// the digest of a file is known when its last byte arrives, without reading it again.
//
// Hashing costs about as much processor time as receiving and writing the bytes, so a
// long input is digested on a thread of its own, beside the transfer: once more than
// kBackgroundFrom bytes were added, each piece goes into a ring of buffers that the
// thread digests in order (add() copies it there; a download reads straight into the
// ring through room() and commit()). A full ring makes the producer wait, so memory
// stays bounded. The ring is small (16 x 64 KiB): its bytes are still in the processors'
// caches when the thread digests them; on a 2-core machine a 1 GiB download with its
// digest took 1.22-1.32 s this way and 1.54-1.66 s with a ring of 8 x 1 MiB. Short
// inputs never start the thread.
class Sha256
{
public:
    static constexpr int kBytes = 32;
    static constexpr qint64 kBackgroundFrom = 4 << 20;

    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    // Starts over, as if nothing had been added.
    void reset();
    void add(const char *data, qint64 size);
    void add(const QByteArray &bytes) { add(bytes.constData(), bytes.size()); }
    // Room for the next bytes, to read them straight into: a long input's bytes then land
    // in the worker's ring without the copy add() makes. `room` gets at least one byte and
    // at most `want`; commit(n) with the n bytes written there (n <= room) adds them, and
    // nothing else may be added in between. Without a commit the room is simply reused.
    char *room(qint64 want, qint64 &room);
    void commit(qint64 n);
    // Adds the first `bytes` bytes of the file at path (a resumed download's earlier part);
    // false when the file holds fewer or cannot be read.
    bool addFilePrefix(const QString &path, qint64 bytes);
    // Bytes added since the last reset.
    qint64 count() const { return m_count; }
    // The digest of everything added since the last reset (32 raw bytes). The state is not
    // changed: more may be added afterwards.
    QByteArray result() const;

private:
    struct CtxFree
    {
        void operator()(evp_md_ctx_st *c) const;
    };
    struct Worker;
    // Waits until the worker has digested everything handed to it; the context is then
    // the caller's again until the next add().
    void drain() const;

    std::unique_ptr<evp_md_ctx_st, CtxFree> m_ctx;
    std::unique_ptr<Worker> m_worker;
    QByteArray m_staging;  // room() of a short input, digested here on commit
    qint64 m_count = 0;
};

// The SHA-256 of a whole file and its size; nullopt when it cannot be read.
struct FileDigest
{
    QByteArray sha256;
    qint64 size = 0;
};
std::optional<FileDigest> DigestOfFile(const QString &path);

}  // namespace qvn
