#pragma once
#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <optional>

class QHostAddress;
class QSocketNotifier;
namespace qvn {
class Sha256;
}
class QTcpSocket;

namespace qvn::ftp {

// Signals are delivered directly: a handler runs inside the call that emitted, and it may
// start a new command or tear the connection down before control comes back. Code that
// goes on after anything that may emit takes a Guard first and goes on only while the
// Guard is still current. advance() ends every Guard taken so far; the owner calls it
// whenever the connection it guards is dropped.
class Generation
{
public:
    class Guard
    {
    public:
        [[nodiscard]] bool stillCurrent() const { return m_owner->m_value == m_value; }

    private:
        friend class Generation;
        explicit Guard(const Generation &owner) : m_owner(&owner), m_value(owner.m_value) {}
        const Generation *m_owner;
        quint64 m_value;
    };

    [[nodiscard]] Guard guard() const { return Guard(*this); }
    void advance() { ++m_value; }

private:
    quint64 m_value = 0;
};

// The passive data connection of one transfer and its local end: the file a download
// writes, the file an upload reads, or the bytes of a name listing. The control
// connection, the replies and the FTP control's events stay with FtpClient, which
// prepares the channel for each transfer, connects it once a passive reply has named a
// port, and hears back through the signals below. Local file names in user texts are
// the caller's; the channel reports only what went wrong (Fault) and the system's reason.
//
// Data moves between socket and file in chunks of at most kChunk through one buffer
// allocated once. The socket's read buffer holds at most kSocketBuffer, so that a slow
// disk slows the sender instead of growing memory; an upload keeps the socket's write
// buffer filled up to kSocketBuffer ahead of the network and refills it as bytes leave.
// Files are opened unbuffered: every chunk goes to the disk in one call.
//
// A plain (not TLS) download or listing reads its connection's descriptor directly,
// without a QTcpSocket: the bytes go from the system's buffer straight to the file, and
// a run of small files saves the socket object's set-up, its own buffer and the system
// calls it makes per connection. Nothing is buffered on this side, so the system's
// receive window is what slows a sender when the disk is slow. Uploads and TLS
// connections use the socket classes.
class DataChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxListing = 16 << 20;     // bytes of one name listing
    static constexpr qint64 kChunk = 128 * 1024;        // one read from or write to a socket
    static constexpr qint64 kSocketBuffer = 256 * 1024; // bound of a data socket's own buffer
    static constexpr int kDirectReads = 8;              // reads of a direct connection per wake-up

    enum class Fault {
        ConnectFailed,   // the connection could not be opened
        ListingTooLong,  // a name listing beyond kMaxListing
        CannotWrite,     // a download's local file could not be opened or written
        CannotRead,      // an upload's local file could not be read
        TooLarge,        // a download brought more than its bound
        TlsFailed,       // the TLS handshake of a protected connection failed
    };

    // TLS of a data connection: the control connection's configuration (its session
    // included, so that the handshake resumes it) and the name the certificate must carry.
    struct Protection
    {
        QSslConfiguration config;
        QString peerName;
    };

    explicit DataChannel(QObject *parent = nullptr);
    ~DataChannel() override;

    // Drops the connection, closes the file and forgets the last transfer; then one of
    // the prepare calls says what the next connection carries.
    void reset();
    // A download into localPath from offset on. The file is opened only when the server
    // accepts the transfer (or data arrives), so that a refused RETR leaves it as it was.
    // maxSize (negative: none) bounds the file: the byte after it is still written, so
    // the file shows the overrun, and then the transfer fails with TooLarge.
    // digest (may be null) is reset here and then fed every byte the file receives, after
    // the file's first offset bytes when the download resumes.
    void prepareDownload(const QString &localPath, qint64 offset, qint64 maxSize = -1, Sha256 *digest = nullptr);
    // An upload from localPath, opened at once: false when it cannot be opened for reading.
    [[nodiscard]] bool prepareUpload(const QString &localPath);
    void prepareListing();

    // Connects to port on peer, which the caller takes from its control connection: the
    // address inside a passive reply is never used. With tls the connection is a TLS
    // client: connected() comes with the TCP connection (the server may start its side
    // of the handshake only once it has the transfer command), data moves once the
    // handshake is done.
    void connectTo(const QHostAddress &peer, quint16 port, const std::optional<Protection> &tls = std::nullopt);
    // The server accepted the transfer (a 1xx reply): a download opens its file, an
    // upload starts sending; when the connection is still opening, both wait for it.
    void transferAccepted();
    // Opens a download's file if it is not open yet; false (after failed) when it cannot be.
    [[nodiscard]] bool openLocalFile();
    // Drops the connection (if any) and closes the file. A download's file ends where
    // the received bytes end.
    void close();

    qint64 offset() const { return m_offset; }
    const QString &localPath() const { return m_localPath; }
    qint64 fileSize() const { return m_file.size(); }
    // Bytes moved: written to the file of a download, sent for an upload.
    qint64 count() const { return m_count; }
    const QByteArray &listing() const { return m_listing; }
    // The server closed the connection (or it broke) after it was open.
    bool isClosed() const { return m_closed; }
    // Closed, and all data went through: no break, an upload sent its whole file, and
    // a TLS connection that brought data ended with the server's close_notify (without
    // it, the end of the TCP connection may be a cut, not the end of the data).
    bool isComplete() const
    {
        return m_closed && !m_broken && (m_mode != Mode::Upload || m_uploadEof)
               && (!m_tls || m_mode == Mode::Upload || m_closeNotify);
    }

signals:
    void connected();
    // count() may have grown; at most once per notification of the socket.
    void progressed();
    void closed();
    // The transfer cannot go on; detail is the system's reason, where there is one.
    void failed(qvn::ftp::DataChannel::Fault fault, const QString &detail);

private:
    enum class Mode { None, Download, Upload, Listing };

    void dropSocket();
    // The plain connection read directly (see the class comment).
    void connectDirect(const QHostAddress &peer, quint16 port);
    void onDirectWritable();
    void onDirectReadable();
    void endDirect(bool broken);
    // Reports a fault from the event loop: connectTo's caller has returned by then.
    void failLater(Fault fault, const QString &detail);
    void beginTransfer();
    void closeFile();
    void onReadyRead();
    void onBytesWritten(qint64 n);
    void onSocketClosed();
    void pumpUpload();
    qint64 pendingWrite() const;
    void releaseHeldConnection();

    QPointer<QTcpSocket> m_socket;
    int m_fd = -1;  // the connection read directly; -1 while there is none
    QSocketNotifier *m_fdRead = nullptr;   // made once, pointed at each connection in turn
    QSocketNotifier *m_fdWrite = nullptr;  // ... says when the connection has opened
    Generation m_gen;  // advances whenever the socket is dropped
    Mode m_mode = Mode::None;
    QString m_localPath;
    QFile m_file;
    bool m_fileOpen = false;
    qint64 m_offset = 0;
    qint64 m_maxSize = -1;
    Sha256 *m_digest = nullptr;
    qint64 m_count = 0;
    bool m_connected = false;
    bool m_ready = false;  // data may move: connected, and for TLS the handshake is done
    bool m_tls = false;
    bool m_closeNotify = false;  // the server ended its TLS side with close_notify
    bool m_accepted = false;  // the server accepted the transfer (1xx)
    bool m_closed = false;
    bool m_broken = false;
    bool m_uploadStarted = false;
    bool m_uploadEof = false;
    bool m_uploadClosing = false;  // a TLS upload's close has begun
    bool m_drainQueued = false;    // a TLS socket's bytes will be taken on the next pass of the loop
    int m_heldFd = -1;             // keeps a closing TLS upload's connection open for reading
    QByteArray m_chunk;
    QByteArray m_listing;
};

}  // namespace qvn::ftp
