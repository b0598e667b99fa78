#pragma once
// The FTP component's interface: the boundary between the transfer window (and every FTP
// operation) and the client beside it that implements it (ftpclient.h). It depends on Qt
// alone; the window above owns one as Ftp1 and sees nothing of the client.
#include <QObject>
#include <QString>
#include <QStringList>

namespace qvn {

class Sha256;

// Error numbers that calls on the FTP control return, and that its Error event carries.
namespace FtpErr {
inline constexpr int None = 0;
inline constexpr int Notice = 11101;  // informational; the window ignores it
inline constexpr int Busy = 11102;    // a command is still executing
inline constexpr int NotConnected = 11103;     // the call needs a connection and there is none
inline constexpr int ConnectFailed = 11104;    // host lookup or TCP connect failed
inline constexpr int ConnectionLost = 11105;   // the server closed the control connection during a command
inline constexpr int ProtocolError = 11106;    // a reply without a valid code, a reply or line beyond its bound
inline constexpr int DataConnectionFailed = 11107;  // the passive data connection failed or broke
inline constexpr int LocalFileError = 11108;   // the local file could not be opened, read or written
inline constexpr int InvalidArgument = 11109;  // a name or command holding CR, LF or NUL, or an empty one
inline constexpr int TimedOut = 11110;         // a blocking call (Timeout above 0) did not finish in time
inline constexpr int Aborted = 11111;          // the command in progress was dropped by Abort
inline constexpr int CommandFailed = 11112;    // a blocking call ended with a failing reply
inline constexpr int TooLarge = 11113;         // a download brought more than MaxRetrieveSize bytes
inline constexpr int TooSlow = 11114;          // a download fell below the rate its caller requires
inline constexpr int TlsFailed = 11115;        // TLS was required and the server or its certificate did not allow it
}  // namespace FtpErr

// Command codes of progress events (names: TranslateCommand).
namespace FtpCmd {
enum : int {
    UserCommand = 0, User = 1, Pass = 2, Account = 3, Cwd = 4, Cdup = 5, Stru = 6, Quit = 7, Rein = 8,
    Port = 9, Pasv = 10, Type = 11, Smnt = 12, Mode = 13, Retr = 14, Stor = 15, Stou = 16, Appe = 17,
    Allo = 18, Rest = 19, Rnfr = 20, Rnto = 21, Abor = 22, Dele = 23, Rmd = 24, Mkd = 25, Pwd = 26,
    List = 27, Nlst = 28, Site = 29, Syst = 30, Stat = 31, Help = 32, Noop = 33, Size = 34
};
}  // namespace FtpCmd

// Status codes of progress events (names: TranslateStatus).
namespace FtpStatus {
enum : int { Ok = 0, Working = 1, Error = 2 };
}

// Connection states (names: TranslateState).
namespace FtpState {
enum : int { Closed = 0, Connecting = 1, Connected = 2, Closing = 3 };
}

// Result of the last NameList: the whole text and its entries (index from 1 in Item()).
struct FtpListing
{
    QString Text;
    QStringList entries;
    int Count() const { return static_cast<int>(entries.size()); }
    QString Item(int index) const { return index >= 1 && index <= Count() ? entries[index - 1] : QString(); }
    void clear() { Text.clear(); entries.clear(); }
};

// The FTP client component the transfer window owns as Ftp1. Calls return 0 when the
// command was started (or, with Timeout above 0, completed) and an error number when it
// was refused at once. Results arrive as the three signals, on the thread that owns the
// control, while the program yields to the event loop.
class FtpControl : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~FtpControl() override = default;

    int Timeout = 0;       // ms; above 0 calls block (pumping events) until done or timed out
    bool Passive = true;
    int Type = 1;          // 1: image (binary)
    int StoreType = 0;     // 0: plain store replacing the remote file
    // Most bytes a Retrieve may leave in its local file (its resume offset included);
    // negative: no bound. A transfer that brings more ends with the error TooLarge and
    // leaves exactly one byte more than the bound, so the file shows it was too long.
    qint64 MaxRetrieveSize = -1;
    // When set, a Retrieve digests what it writes into its local file (see
    // TransferBounds::digest); the caller keeps it alive until the transfer has ended.
    Sha256 *RetrieveDigest = nullptr;
    // The remote file the caller will retrieve next over this connection once the
    // Retrieve in progress has ended; empty when it does not know. A hint only: the
    // control may send that file's first commands together with the current RETR, so
    // that a next Retrieve of exactly that file saves a round trip; any other next call
    // works as it always does.
    QString NextRetrieve;
    // Whether commands may be sent ahead like that (on by default). A control that finds
    // its server mishandling them stops doing so by itself for the rest of its life.
    bool Pipelining = true;
    FtpListing Listing;

    virtual int State() const = 0;

    virtual int Login(const QString &host, const QString &user, const QString &password,
                      const QString &account) = 0;
    virtual int Logout() = 0;
    virtual void Abort() = 0;
    virtual int AbortCommand() = 0;
    virtual int Retrieve(const QString &remotePath, const QString &localPath, qint64 &offset) = 0;
    virtual int Store(const QString &remotePath, const QString &localPath) = 0;
    virtual int Command(const QString &commandText, QString &reply) = 0;
    virtual int NameList(const QString &pattern) = 0;
    virtual int MakeDirectory(const QString &folder) = 0;

    // Why the control stopped sending commands ahead, once (then empty); empty while it
    // still does, or never did.
    virtual QString TakePipeliningNotice() { return {}; }
    // True when the last Retrieve failed in a way the commands sent ahead may have
    // caused (replies out of order, the connection dropped with commands of the next
    // file unanswered): the caller may fetch that file once more, now in plain order.
    virtual bool RetrieveHitPipeliningFault() const { return false; }
    // The size the last Retrieve left its local file at, when that Retrieve completed
    // (the bytes it went on from and those it wrote); -1 when it did not, or when the
    // control does not know: the caller then looks at the file.
    virtual qint64 RetrievedSize() const { return -1; }

signals:
    void Error(int number, const QString &description);
    void Progress(int command, int status, const QString &reply, qint32 count, qint32 size);
    void StateChanged();
};

}  // namespace qvn
