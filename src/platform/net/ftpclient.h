#pragma once
#include "platform/net/ftpdatachannel.h"
#include "platform/net/ftpreply.h"
#include "platform/net/tls.h"
#include "platform/net/ftpcontrol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;

namespace qvn {

// The FTP control on QTcpSocket. Every call starts its command and returns at once
// (Timeout 0) or pumps the event loop until the command is done or Timeout ms have
// passed (Timeout above 0); results arrive as the Progress, Error and StateChanged
// signals while the program yields.
//
// Protocol choices:
// - Passive data connections only (EPSV, RFC 2428, falling back to PASV when the
//   server rejects it). The data connection always goes to the control connection's
//   peer address; the address inside a 227 reply is never used, its port is range-checked.
// - A transfer ends when both its final reply and the close of the data connection
//   have arrived, in either order; an early 226 does not cut the file short.
// - Few round trips per transfer on a long line: the commands that need no answer
//   before the next one (TYPE when the session has none yet, SIZE, EPSV/PASV) go out
//   together in one write, and their replies are taken one by one in order (RFC 959
//   lets a server read commands as they come). Once a data connection of the session
//   has opened, REST or the transfer command is sent as soon as the passive reply
//   has come, while the data connection is still being opened (the server waits for
//   it, RFC 959 3.2); before that the command waits for the connection, so that a
//   data port the line blocks fails at once instead of leaving a command behind.
// - Transfers stream between socket and file in bounded chunks; the socket's read
//   buffer is bounded so that a slow disk slows the sender instead of growing memory.
//   The data connection and its local file are an ftp::DataChannel; this class keeps
//   the control connection, the command and reply steps, and every event.
// - Names and command texts holding CR, LF or NUL are refused before anything is sent.
// - With TLS required (setTls), the login secures the control connection before USER:
//   AUTH TLS, the handshake (certificate chain and host name verified against the
//   system's store and the configured CA file), PBSZ 0 and PROT P. Every data connection
//   is then TLS too, resuming the control connection's session (servers may insist on
//   it). A refusal or a failed verification ends the login with the error TlsFailed and
//   drops the connection: nothing is sent in clear after that point.
// - About one round trip a file in a run of downloads: when the caller names the file
//   it will retrieve next (NextRetrieve), that file's SIZE and passive request go out
//   in the same write as the current RETR. RFC 959 servers read commands one after the
//   other, so their replies come after the RETR's final reply, in order; they are kept
//   until the next Retrieve, which takes them as its own when it is for that file (its
//   events are then exactly those of a plain exchange) and otherwise skips them. The
//   first time in a session only a NOOP goes with the RETR: its 200 after the RETR's
//   final reply shows that the server answers in order; a server that answers it
//   earlier reads commands during a transfer, where a passive request could end the
//   transfer in progress, and is never sent commands ahead again. So are servers that
//   refuse a passive request sent ahead, answer out of order, or drop the connection
//   with commands of the next file unanswered (TakePipeliningNotice tells why, once).
//
// Progress events: the greeting and the USER reply are reported with command User, the
// reply completing the login with command Pass (also when USER alone logs in). The
// intermediate replies of a transfer (TYPE, SIZE, EPSV/PASV, REST, 150) and its data
// progress are reported with the transfer's command and the working status; data
// progress carries an empty reply text and comes at most every kProgressIntervalMs.
// The final reply carries status OK (1xx-3xx) or Error (4xx, 5xx).
class FtpClient : public FtpControl
{
    Q_OBJECT
public:
    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    quint16 Port = 21;  // port of the control connection for every host

    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kCommandWaitMs = 30000;       // bound of Command's wait when Timeout is 0
    static constexpr qint64 kMaxListing = ftp::DataChannel::kMaxListing;  // bytes of one name listing
    static constexpr qint64 kChunk = ftp::DataChannel::kChunk;  // one read from or write to a socket
    static constexpr qint64 kSocketBuffer = ftp::DataChannel::kSocketBuffer;  // bound of a data socket's own buffer

    // TLS for the logins that follow; the default is plain FTP.
    void setTls(const TlsSettings &tls);
    // Whether data connections resume the control connection's TLS session (the default).
    // Off only to show what a server that insists on resumption does without it.
    void setTlsSessionReuse(bool reuse) { m_tlsReuse = reuse; }

    int State() const override { return m_state; }
    // True while a command is in progress (a new one would be refused with Busy).
    bool isBusy() const { return m_op != Op::None; }

    int Login(const QString &host, const QString &user, const QString &password,
              const QString &account) override;
    int Logout() override;
    void Abort() override;
    int AbortCommand() override;
    int Retrieve(const QString &remotePath, const QString &localPath, qint64 &offset) override;
    int Store(const QString &remotePath, const QString &localPath) override;
    int Command(const QString &commandText, QString &reply) override;
    int NameList(const QString &pattern) override;
    int MakeDirectory(const QString &folder) override;
    QString TakePipeliningNotice() override { return std::exchange(m_pipeNotice, QString()); }
    bool RetrieveHitPipeliningFault() const override { return m_retrieveFault; }
    qint64 RetrievedSize() const override { return m_retrievedSize; }

private:
    enum class Op { None, Login, Logout, Retrieve, Store, Raw, NameList, Mkd };
    enum class Step { Idle, Deferred, Connecting, Greeting, AuthTls, TlsHandshake, Pbsz, Prot, User, Pass, Type,
                      Size, Epsv, Pasv, DataConnect, Rest, Transfer, Raw, Mkd, Quit };

    // The only way to change m_step; traces "[old] -> [new]" under qvn.ftp.
    void setStep(Step step);
    static const char *stepName(Step step);
    int startOp(Op op, std::function<void()> start);
    int finishCall(int started);
    int waitFor(int ms);
    void drainDone();
    void resetTransfer();
    void failLocal(const QString &description);
    void failTransferReply(const ftp::Reply &r);
    bool reportWorking(const QString &text);
    qint32 sizeForReport() const;
    void setState(int state);
    void teardown();
    void send(const QByteArray &line, Step step);
    // Sends several commands in one write: the reply of the first is awaited in
    // steps[0], the others' replies in the steps that follow (m_queued).
    void sendTogether(const QList<QByteArray> &lines, const QList<Step> &steps);
    // Writes the command lines in one write (one segment on the line), nothing more.
    // A NOOP probe still owed its 200 is given up: 1 (its reply to be skipped), else 0.
    int dropOwedProbe();
    void writeTogether(const QList<QByteArray> &lines);
    // Moves on to the next command already sent; false when none is queued.
    bool takeQueued();
    // The commands sent ahead are no longer wanted: their replies are skipped.
    void dropQueued();
    void sendAfterPassive();
    void onCtlReadyRead();
    void onCtlClosed(const QString &why);
    void processReplies();
    void handleReply(const ftp::Reply &r);
    void handleLoginReply(const ftp::Reply &r);
    void onCtlEncrypted();
    // Ends a login whose TLS could not be set up: the connection is dropped.
    void failTls(const QString &description);
    void handleTransferReply(const ftp::Reply &r);
    void startTransfer();
    void enterPassive();
    void sendTransferCommand();
    // Opens the data connection to a port read from a passive reply (none: a protocol error).
    void openPassive(std::optional<quint16> port, const QString &replyText);
    void onDataConnected();
    void onDataFailed(ftp::DataChannel::Fault fault, const QString &detail);
    void maybeFinishTransfer();
    void emitDataProgress(bool force);
    // Sends RETR, with the next file's commands (or the NOOP that probes the server's
    // order) in the same write when the caller named one.
    void sendRetrieve();
    // A reply that belongs to the commands sent ahead: true when it was taken as theirs.
    bool routeAhead(const ftp::Reply &r);
    // The next Retrieve can take the replies sent ahead as its own.
    bool canAdopt() const;
    void adoptAhead();
    // The commands sent ahead are not wanted: their replies (still to come) are skipped.
    void abandonAhead();
    void clearAhead();
    // The server mishandled commands sent ahead: none are sent again.
    void pipeFault(const QString &why);
    // A Retrieve ends with a failure: remembers whether sending ahead may have caused it.
    void noteRetrieveFailure(bool connectionLost);
    // Replies received before the Retrieve that adopted them, handed to it in order.
    void deliver(const ftp::Reply &r);
    void replayAdopted();
    void completeOp(int command, int status, const QString &text, qint32 count = 0, qint32 size = 0);
    void failOp(int number, const QString &description);
    void cancelCurrent();
    int transferCommandCode() const;

    QPointer<QTcpSocket> m_ctl;  // a QSslSocket when TLS is required
    TlsSettings m_tls;
    bool m_tlsReuse = true;
    // Built by setTls when TLS is required. Only then: a configuration, even an empty one,
    // loads the TLS backend, which a plain session never needs.
    std::optional<QSslConfiguration> m_tlsConfig;
    QString m_host;                 // the login's host: the name certificates must carry
    QList<QSslError> m_tlsErrors;   // why the last handshake was refused
    ftp::DataChannel m_data;
    ftp::ReplyReader m_reader;
    int m_state = FtpState::Closed;
    Op m_op = Op::None;
    Step m_step = Step::Idle;
    // Advances whenever the connection is torn down and at every login: a guard taken
    // before an event is emitted tells whether the handler left this session running.
    ftp::Generation m_gen;
    int m_callResult = 0;        // outcome of the last command, for the blocking mode
    bool m_epsvRejected = false;
    // A data connection of this session has opened: later transfers send their command
    // while the data connection opens.
    bool m_dataConnectWorked = false;
    QList<Step> m_queued;  // commands sent after the one in m_step, replies still owed, in order
    int m_sessionType = -1;  // the TYPE the server accepted in this session; -1 none yet
    // After AbortCommand the replies still owed by the dropped command are skipped up to
    // the "200" of a NOOP sent as a marker (a transfer answers ABOR with one or two
    // replies, a late answer may still come). When the dropped command itself may
    // answer 200, two are skipped. A drain that never ends marks a broken session.
    bool m_outstanding = false;      // a command was sent and its final reply has not come
    bool m_outstanding200 = false;   // ... and that reply may be a 200
    int m_drain200 = 0;
    QElapsedTimer m_drainClock;
    static constexpr int kDrainLimitMs = 30000;
    bool m_quitSkip = false;     // QUIT sent while another command was running
    std::function<void()> m_deferred;  // a command waiting for the drain to end

    // login
    QByteArray m_user, m_password;
    // raw command
    QString m_rawReply;
    // transfer (its data connection and local file: m_data)
    QByteArray m_remote;
    qint64 m_size = -1;
    qint64 m_lastReported = -1;
    bool m_finalSeen = false;
    ftp::Reply m_final;
    QElapsedTimer m_progressClock;

    // Commands sent with a RETR for the file after it (see the class comment).
    struct Ahead
    {
        enum class Kind { None, Probe, Stage };
        Kind kind = Kind::None;
        QByteArray remote;          // Stage: the next file
        QList<Step> steps;          // Stage: Size, then Epsv or Pasv
        QList<ftp::Reply> replies;  // Stage: their replies so far, in order
        int owed = 0;               // replies still to come
        bool behind = false;        // the RETR sent before them still owes its final reply
        bool usable = true;         // Stage: the replies may serve the next Retrieve
    };
    Ahead m_ahead;
    enum class Pipe { Unknown, Probing, On, Off };
    Pipe m_pipe = Pipe::Unknown;    // Off lasts for the control's life, the rest for a session
    QString m_pipeNotice;           // why it went Off, until taken
    qint64 m_retrievedSize = -1;     // the local file's size after the last Retrieve completed
    bool m_retrieveFault = false;   // the last Retrieve failed in a way sending ahead may have caused
    bool m_opDisorder = false;      // the Retrieve in progress saw a reply out of order
    bool m_opAdopted = false;       // the Retrieve in progress took replies of commands sent ahead
    bool m_passiveOwedAhead = false; // its passive request was sent ahead and is still unanswered
    bool m_lostWithAhead = false;   // the connection dropped between calls, commands sent ahead unanswered
    bool m_drainingAhead = false;   // the drain in progress skips replies owed by commands sent ahead
    QList<ftp::Reply> m_replay;     // adopted replies still to be handled, and any that came after them
    bool m_replaying = false;
};

}  // namespace qvn
