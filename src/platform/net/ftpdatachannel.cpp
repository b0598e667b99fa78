#include "platform/net/ftpdatachannel.h"

#include "platform/crypto/sha256.h"

#include <QFileInfo>
#include "platform/net/tls.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvn::ftp {

DataChannel::DataChannel(QObject *parent)
    : QObject(parent)
{
    m_chunk.resize(kChunk);
}

DataChannel::~DataChannel()
{
    dropSocket();
    closeFile();
}

void DataChannel::releaseHeldConnection()
{
    if (m_heldFd >= 0) {
        ::close(m_heldFd);
        m_heldFd = -1;
    }
}

void DataChannel::dropSocket()
{
    m_gen.advance();
    m_drainQueued = false;
    releaseHeldConnection();
    if (m_fd >= 0) {
        // The notifiers let go of the descriptor before it is closed.
        m_fdRead->setEnabled(false);
        m_fdWrite->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }
    if (QTcpSocket *s = m_socket) {
        m_socket = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void DataChannel::closeFile()
{
    if (!m_fileOpen)
        return;
    // A download ends the local file where the received bytes end, so that its size
    // tells exactly how much arrived (older bytes beyond a resume point are cut). One
    // from 0 truncated the file when it opened it, and wrote it in order: it ends there.
    if ((m_file.openMode() & QIODevice::WriteOnly) && m_offset > 0)
        m_file.resize(m_file.pos());
    m_file.close();
    m_fileOpen = false;
}

void DataChannel::close()
{
    dropSocket();
    closeFile();
}

void DataChannel::reset()
{
    close();
    m_mode = Mode::None;
    m_localPath.clear();
    m_offset = 0;
    m_maxSize = -1;
    m_digest = nullptr;
    m_count = 0;
    m_connected = false;
    m_ready = false;
    m_tls = false;
    m_closeNotify = false;
    m_accepted = false;
    m_closed = false;
    m_broken = false;
    m_uploadStarted = false;
    m_uploadEof = false;
    m_uploadClosing = false;
    m_listing.clear();
}

void DataChannel::prepareDownload(const QString &localPath, qint64 offset, qint64 maxSize, Sha256 *digest)
{
    m_mode = Mode::Download;
    m_localPath = localPath;
    m_offset = offset;
    m_maxSize = maxSize;
    m_digest = digest;
    if (m_digest)
        m_digest->reset();
}

bool DataChannel::prepareUpload(const QString &localPath)
{
    m_mode = Mode::Upload;
    m_localPath = localPath;
    m_file.setFileName(localPath);
    if (QFileInfo(localPath).isDir() || !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_fileOpen = true;
    return true;
}

void DataChannel::prepareListing()
{
    m_mode = Mode::Listing;
}

void DataChannel::connectTo(const QHostAddress &peer, quint16 port, const std::optional<Protection> &tls)
{
    dropSocket();
    m_connected = false;
    m_ready = false;
    m_tls = tls.has_value();
    m_closeNotify = false;
    if (!tls && m_mode != Mode::Upload) {
        connectDirect(peer, port);
        return;
    }
    QTcpSocket *s;
    if (tls) {
        auto *ssl = new QSslSocket(this);
        ssl->setSslConfiguration(tls->config);
        s = ssl;
        connect(ssl, &QSslSocket::encrypted, this, [this] {
            m_ready = true;
            // A transfer the server accepted while the handshake was still going on.
            if (m_accepted)
                beginTransfer();
        });
        connect(ssl, &QSslSocket::alertReceived, this,
                [this](QSsl::AlertLevel, QSsl::AlertType type, const QString &) {
                    if (type == QSsl::AlertType::CloseNotify)
                        m_closeNotify = true;
                });
        // Encrypted bytes that left make room for more of an upload.
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { pumpUpload(); });
        // Verification errors are never ignored: the handshake fails (errorOccurred below).
        // The socket announces every 4 KiB it decrypts; the bytes are taken once it has
        // decrypted what arrived, in chunks, instead of a file write per 4 KiB.
        connect(ssl, &QSslSocket::readyRead, this, [this] {
            if (m_drainQueued)
                return;
            m_drainQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this, guard = m_gen.guard()] {
                    if (!guard.stillCurrent())
                        return;
                    m_drainQueued = false;
                    onReadyRead();
                },
                Qt::QueuedConnection);
        });
    } else {
        s = new QTcpSocket(this);
        connect(s, &QTcpSocket::readyRead, this, &DataChannel::onReadyRead);
    }
    m_socket = s;
    s->setReadBufferSize(kSocketBuffer);
    connect(s, &QTcpSocket::connected, this, [this] {
        m_connected = true;
        m_ready = !m_tls;
        const auto guard = m_gen.guard();
        emit connected();
        // A transfer the server accepted while the connection was still opening.
        if (guard.stillCurrent() && m_accepted && m_ready)
            beginTransfer();
    });
    connect(s, &QTcpSocket::disconnected, this, &DataChannel::onSocketClosed);
    connect(s, &QTcpSocket::bytesWritten, this, &DataChannel::onBytesWritten);
    connect(s, &QAbstractSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError error) {
        if (s != m_socket)
            return;
        if (!m_connected) {
            emit failed(Fault::ConnectFailed, s->errorString());
            return;
        }
        if (!m_ready) {
            auto *ssl = qobject_cast<QSslSocket *>(s);
            const QString why = ssl && !ssl->sslHandshakeErrors().isEmpty() ? TlsErrorsText(ssl->sslHandshakeErrors())
                                                                            : s->errorString();
            emit failed(Fault::TlsFailed, why);
            return;
        }
        if (error != QAbstractSocket::RemoteHostClosedError)
            m_broken = true;
        onSocketClosed();
    });
    if (tls)
        static_cast<QSslSocket *>(s)->connectToHostEncrypted(peer.toString(), port, tls->peerName);
    else
        s->connectToHost(peer, port);
}

void DataChannel::failLater(Fault fault, const QString &detail)
{
    QMetaObject::invokeMethod(
        this,
        [this, fault, detail, guard = m_gen.guard()] {
            if (guard.stillCurrent())
                emit failed(fault, detail);
        },
        Qt::QueuedConnection);
}

void DataChannel::connectDirect(const QHostAddress &peer, quint16 port)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);  // an IPv4-mapped IPv6 address too
    if (isV4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(v4);
        length = sizeof(sockaddr_in);
    } else if (peer.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR ip = peer.toIPv6Address();
        std::memcpy(&in6->sin6_addr, ip.c, sizeof ip.c);
        if (const QString scope = peer.scopeId(); !scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            in6->sin6_scope_id = numeric ? index : if_nametoindex(scope.toLatin1().constData());
        }
        length = sizeof(sockaddr_in6);
    } else {
        failLater(Fault::ConnectFailed, QStringLiteral("no address to connect to"));
        return;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failLater(Fault::ConnectFailed, qt_error_string(errno));
        return;
    }
    // Non-blocking: the connection opens (or fails) while the event loop runs; the
    // descriptor turns writable when it is settled either way.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 && errno != EINPROGRESS
        && errno != EINTR) {
        const int error = errno;
        ::close(fd);
        failLater(Fault::ConnectFailed, qt_error_string(error));
        return;
    }
    m_fd = fd;
    if (!m_fdRead) {
        m_fdRead = new QSocketNotifier(QSocketNotifier::Read, this);
        m_fdWrite = new QSocketNotifier(QSocketNotifier::Write, this);
        connect(m_fdRead, &QSocketNotifier::activated, this, &DataChannel::onDirectReadable);
        connect(m_fdWrite, &QSocketNotifier::activated, this, &DataChannel::onDirectWritable);
    }
    m_fdRead->setSocket(fd);
    m_fdWrite->setSocket(fd);
    m_fdWrite->setEnabled(true);
}

void DataChannel::onDirectWritable()
{
    m_fdWrite->setEnabled(false);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        emit failed(Fault::ConnectFailed, qt_error_string(error));
        return;
    }
    m_connected = true;
    m_ready = true;
    m_fdRead->setEnabled(true);
    const auto guard = m_gen.guard();
    emit connected();
    // A transfer the server accepted while the connection was still opening.
    if (guard.stillCurrent() && m_accepted)
        beginTransfer();
}

void DataChannel::onDirectReadable()
{
    const auto guard = m_gen.guard();
    bool moved = false;
    // A fast sender would keep this loop busy for ever: after kDirectReads reads the event
    // loop has its turn (the notifier fires again at once while bytes wait).
    for (int i = 0; i < kDirectReads && m_fd >= 0; ++i) {
        char *buffer = m_chunk.data();
        qint64 want = kChunk;
        // Past the bound only one more byte is read: the file then holds bound + 1.
        if (m_mode == Mode::Download && m_maxSize >= 0)
            want = qBound<qint64>(1, m_maxSize + 1 - (m_offset + m_count), kChunk);
        // Into the digest's buffer (one copy less), once the file is open: opening it may
        // add the bytes of a resumed part to the digest first.
        const bool intoDigest = m_mode == Mode::Download && m_digest && m_fileOpen;
        if (intoDigest) {
            qint64 room = 0;
            buffer = m_digest->room(want, room);
            want = room;
        }
        const ssize_t n = ::read(m_fd, buffer, size_t(want));
        const int error = n < 0 ? errno : 0;  // taken now: the progress event below may change errno
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            break;
        if (n <= 0) {
            if (moved && m_mode == Mode::Download) {
                emit progressed();
                if (!guard.stillCurrent())
                    return;
            }
            // A reset ends the stream as a close does, as it does for the socket classes:
            // the final reply tells whether the transfer was whole. Other errors break it.
            endDirect(error != 0 && error != ECONNRESET);
            return;
        }
        if (m_mode == Mode::Listing) {
            if (m_listing.size() + n > kMaxListing) {
                emit failed(Fault::ListingTooLong, QString());
                return;
            }
            m_listing.append(buffer, n);
            continue;
        }
        if (m_mode != Mode::Download)
            continue;  // nothing is expected when no transfer was prepared
        if (!openLocalFile())
            return;
        if (m_file.write(buffer, n) != n) {
            emit failed(Fault::CannotWrite, m_file.errorString());
            return;
        }
        if (intoDigest)
            m_digest->commit(n);
        else if (m_digest)
            m_digest->add(buffer, n);
        m_count += n;
        moved = true;
        if (m_maxSize >= 0 && m_offset + m_count > m_maxSize) {
            emit failed(Fault::TooLarge, QString());
            return;
        }
    }
    if (moved && guard.stillCurrent())
        emit progressed();
}

void DataChannel::endDirect(bool broken)
{
    m_fdRead->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    if (broken)
        m_broken = true;
    m_closed = true;
    emit closed();
}

void DataChannel::transferAccepted()
{
    m_accepted = true;
    // Before the connection is open (and, for TLS, secured) nothing starts: a connection
    // that then fails leaves a download's local file as it was.
    if (m_ready)
        beginTransfer();
}

void DataChannel::beginTransfer()
{
    if (m_mode == Mode::Download) {
        (void)openLocalFile();  // a failure is reported through failed
    } else if (m_mode == Mode::Upload) {
        m_uploadStarted = true;
        pumpUpload();
    }
}

bool DataChannel::openLocalFile()
{
    if (m_fileOpen)
        return true;
    m_file.setFileName(m_localPath);
    // A resumed download's digest starts with the bytes already there: the only read of
    // them, and only when a transfer goes on from where an earlier one stopped.
    if (m_digest && m_offset > 0 && !m_digest->addFilePrefix(m_localPath, m_offset)) {
        emit failed(Fault::CannotWrite, QStringLiteral("cannot read the part fetched before"));
        return false;
    }
    bool ok;
    if (m_offset > 0)
        ok = m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && m_file.seek(m_offset);
    else
        ok = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (!ok) {
        const QString why = m_file.errorString();
        m_file.close();
        emit failed(Fault::CannotWrite, why);
        return false;
    }
    m_fileOpen = true;
    return true;
}

void DataChannel::onReadyRead()
{
    const auto guard = m_gen.guard();
    while (m_socket && m_socket->bytesAvailable() > 0) {
        if (m_mode == Mode::Listing) {
            const QByteArray bytes = m_socket->read(kChunk);
            if (m_listing.size() + bytes.size() > kMaxListing) {
                emit failed(Fault::ListingTooLong, QString());
                return;
            }
            m_listing += bytes;
            continue;
        }
        if (m_mode != Mode::Download) {
            m_socket->readAll();  // nothing is expected from the server during a store
            continue;
        }
        if (!openLocalFile())
            return;
        // Past the bound only one more byte is read: the file then holds bound + 1.
        qint64 want = kChunk;
        if (m_maxSize >= 0)
            want = qBound<qint64>(0, m_maxSize + 1 - (m_offset + m_count), kChunk);
        // A digested download reads straight into the digest's buffer: one copy less.
        char *buffer = m_chunk.data();
        if (m_digest && want > 0) {
            qint64 room = 0;
            buffer = m_digest->room(want, room);
            want = room;
        }
        const qint64 n = want > 0 ? m_socket->read(buffer, want) : 0;
        if (n < 0)
            break;
        if (n > 0 && m_file.write(buffer, n) != n) {
            emit failed(Fault::CannotWrite, m_file.errorString());
            return;
        }
        if (m_digest)
            m_digest->commit(n);
        m_count += n;
        if (m_maxSize >= 0 && m_offset + m_count > m_maxSize) {
            emit failed(Fault::TooLarge, QString());
            return;
        }
        if (n == 0)
            break;
    }
    if (guard.stillCurrent() && m_mode == Mode::Download)
        emit progressed();
}

void DataChannel::onBytesWritten(qint64 n)
{
    if (m_mode != Mode::Upload)
        return;
    m_count += n;
    const auto guard = m_gen.guard();
    emit progressed();
    if (guard.stillCurrent())
        pumpUpload();
}

qint64 DataChannel::pendingWrite() const
{
    // Bytes a TLS socket has encrypted but not yet sent count too.
    const auto *ssl = m_tls ? static_cast<const QSslSocket *>(m_socket.data()) : nullptr;
    return m_socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
}

void DataChannel::pumpUpload()
{
    if (!m_socket || !m_uploadStarted)
        return;
    if (m_uploadEof) {
        // A TLS socket closes only once everything it holds has left (its own closing
        // with bytes still to encrypt is not relied on): then its close_notify tells the
        // server that the file is complete.
        if (m_tls && !m_uploadClosing && pendingWrite() == 0) {
            m_uploadClosing = true;
            // Closing a socket that holds unread bytes makes the system reset the
            // connection, and a reset discards what the server has not read yet: the
            // end of the file. A TLS 1.3 server may send a session ticket at any time
            // before it has read everything, so the connection is kept open for
            // reading through a second descriptor while the socket closes (sending
            // close_notify); the server then sees close_notify and an orderly end
            // (shutdown below), and the descriptor goes with the transfer.
            m_heldFd = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
            m_socket->disconnectFromHost();
        }
        return;
    }
    while (m_socket && pendingWrite() < kSocketBuffer) {
        const qint64 n = m_file.read(m_chunk.data(), kChunk);
        if (n < 0) {
            emit failed(Fault::CannotRead, m_file.errorString());
            return;
        }
        if (n == 0) {
            // End of file: closing the data connection tells the server the file is complete.
            m_uploadEof = true;
            if (m_tls)
                pumpUpload();
            else
                m_socket->disconnectFromHost();
            return;
        }
        m_socket->write(m_chunk.constData(), n);
    }
}

void DataChannel::onSocketClosed()
{
    if (m_closed || !m_socket)
        return;
    if (m_connected && !m_ready) {
        // A TLS connection that ended during its handshake carried nothing.
        emit failed(Fault::TlsFailed, m_socket->errorString());
        return;
    }
    const auto guard = m_gen.guard();
    if (m_socket->bytesAvailable() > 0) {
        onReadyRead();
        if (!guard.stillCurrent() || !m_socket)
            return;
    }
    m_closed = true;
    if (m_heldFd >= 0)
        ::shutdown(m_heldFd, SHUT_WR);
    // A TLS server that ended its side (close_notify) may wait for ours before it
    // reports the transfer; the TCP connection is then still open.
    if (m_tls && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    if (!guard.stillCurrent())
        return;
    emit closed();
}

}  // namespace qvn::ftp
