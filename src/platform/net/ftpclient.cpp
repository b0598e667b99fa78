#include "platform/net/ftpclient.h"

#include "platform/os/yield.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <limits>
#include <utility>

namespace qvn {

using ftp::Reply;

Q_LOGGING_CATEGORY(lcFtp, "qvn.ftp", QtWarningMsg)

namespace {

const char *stateName(int state)
{
    static const char *const names[] = {"Closed", "Connecting", "Connected", "Closing"};
    return state >= 0 && state < 4 ? names[state] : "?";
}

qint32 clamp32(qint64 v) { return v > std::numeric_limits<qint32>::max() ? std::numeric_limits<qint32>::max() : qint32(v); }

// Status of a final reply: 1xx to 3xx complete the command, 4xx and 5xx refuse it.
int statusOf(int code) { return code >= 400 ? FtpStatus::Error : FtpStatus::Ok; }

// Commands whose final reply may be a 200, which the NOOP marker of a drain also gives.
bool mayAnswer200(const QByteArray &line)
{
    const QByteArray verb = line.left(line.indexOf(' ')).toUpper();
    return verb == "TYPE" || verb == "NOOP" || verb == "MODE" || verb == "STRU" || verb == "PORT" || verb == "SITE"
           || verb == "ALLO" || verb == "OPTS";
}

QString faultText(ftp::ReplyReader::Fault f)
{
    switch (f) {
    case ftp::ReplyReader::Fault::LineTooLong: return QStringLiteral("Reply line too long");
    case ftp::ReplyReader::Fault::ReplyTooLong: return QStringLiteral("Reply too long");
    case ftp::ReplyReader::Fault::BadCode: return QStringLiteral("Reply without a valid reply code");
    case ftp::ReplyReader::Fault::None: break;
    }
    return QStringLiteral("Protocol error");
}

}  // namespace

FtpClient::FtpClient(QObject *parent)
    : FtpControl(parent)
{
    connect(&m_data, &ftp::DataChannel::connected, this, &FtpClient::onDataConnected);
    connect(&m_data, &ftp::DataChannel::progressed, this, [this] { emitDataProgress(false); });
    connect(&m_data, &ftp::DataChannel::closed, this, &FtpClient::maybeFinishTransfer);
    connect(&m_data, &ftp::DataChannel::failed, this, &FtpClient::onDataFailed);
}

FtpClient::~FtpClient()
{
    m_gen.advance();
    if (m_ctl)
        m_ctl->disconnect(this);
    // m_data goes next: it silences its socket and closes its file itself.
}

void FtpClient::setState(int state)
{
    if (state == m_state)
        return;
    qCDebug(lcFtp, "[%s] -> [%s]", stateName(m_state), stateName(state));
    m_state = state;
    emit StateChanged();
}

const char *FtpClient::stepName(Step step)
{
    switch (step) {
    case Step::Idle: return "Idle";
    case Step::Deferred: return "Deferred";
    case Step::Connecting: return "Connecting";
    case Step::Greeting: return "Greeting";
    case Step::AuthTls: return "AuthTls";
    case Step::TlsHandshake: return "TlsHandshake";
    case Step::Pbsz: return "Pbsz";
    case Step::Prot: return "Prot";
    case Step::User: return "User";
    case Step::Pass: return "Pass";
    case Step::Type: return "Type";
    case Step::Size: return "Size";
    case Step::Epsv: return "Epsv";
    case Step::Pasv: return "Pasv";
    case Step::DataConnect: return "DataConnect";
    case Step::Rest: return "Rest";
    case Step::Transfer: return "Transfer";
    case Step::Raw: return "Raw";
    case Step::Mkd: return "Mkd";
    case Step::Quit: return "Quit";
    }
    return "?";
}

void FtpClient::setStep(Step step)
{
    if (step == m_step)
        return;
    qCDebug(lcFtp, "step [%s] -> [%s]", stepName(m_step), stepName(step));
    m_step = step;
}

// Drops both connections at once and forgets every command in progress.
void FtpClient::teardown()
{
    m_gen.advance();
    m_data.close();
    if (QTcpSocket *s = m_ctl) {
        m_ctl = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    m_reader.reset();
    m_op = Op::None;
    setStep(Step::Idle);
    m_outstanding = false;
    m_queued.clear();
    m_drain200 = 0;
    m_drainingAhead = false;
    m_quitSkip = false;
    m_deferred = nullptr;
    clearAhead();
    m_replay.clear();
    m_replaying = false;
    if (m_pipe != Pipe::Off)
        m_pipe = Pipe::Unknown;  // a new session shows its order anew
    setState(FtpState::Closed);
}

void FtpClient::resetTransfer()
{
    m_data.reset();
    m_size = -1;
    m_lastReported = -1;
    m_finalSeen = false;
    m_final = Reply();
    m_progressClock.invalidate();
}

void FtpClient::send(const QByteArray &line, Step step)
{
    setStep(step);
    m_outstanding = true;
    m_outstanding200 = mayAnswer200(line);
    qCDebug(lcFtp) << ">" << (line.startsWith("PASS ") ? QByteArray("PASS ****") : line);
    if (m_ctl) {
        m_ctl->write(line + "\r\n");
        // Out now, not on the next pass of the event loop: each command of a file's
        // exchange otherwise waits one more turn of the loop before it leaves.
        m_ctl->flush();
    }
}

void FtpClient::sendTogether(const QList<QByteArray> &lines, const QList<Step> &steps)
{
    Q_ASSERT(!lines.isEmpty() && lines.size() == steps.size());
    setStep(steps.first());
    m_queued = steps.mid(1);
    m_outstanding = true;
    m_outstanding200 = mayAnswer200(lines.first());
    writeTogether(lines);
}

void FtpClient::writeTogether(const QList<QByteArray> &lines)
{
    QByteArray bytes;
    for (const QByteArray &line : lines) {
        qCDebug(lcFtp) << ">" << line;
        bytes += line + "\r\n";
    }
    if (m_ctl) {
        m_ctl->write(bytes);
        m_ctl->flush();
    }
}

bool FtpClient::takeQueued()
{
    if (m_queued.isEmpty())
        return false;
    const Step next = m_queued.takeFirst();
    setStep(next);
    m_outstanding = true;
    m_outstanding200 = next == Step::Type;
    return true;
}

void FtpClient::dropQueued()
{
    if (m_queued.isEmpty())
        return;
    // The probe's 200 comes before the marker's: skipped with the rest.
    const int extra = int(m_queued.count(Step::Type)) + dropOwedProbe();
    m_queued.clear();
    if (!m_ctl)
        return;
    if (m_drain200 == 0)
        m_drainClock.start();
    m_ctl->write("NOOP\r\n");
    m_drain200 += 1 + extra;
}

int FtpClient::startOp(Op op, std::function<void()> start)
{
    if (m_drain200 > 0 && m_drainClock.isValid() && m_drainClock.elapsed() > kDrainLimitMs) {
        // The server never answered the marker: its replies can no longer be matched
        // to commands, so the session ends (a file already opened for it is closed).
        teardown();
        return FtpErr::NotConnected;
    }
    m_op = op;
    m_callResult = 0;
    // Replies of commands sent ahead come before any reply to this call's commands:
    // kept for a Retrieve of that very file, skipped otherwise.
    if (!(op == Op::Retrieve && canAdopt()))
        abandonAhead();
    if (m_drain200 > 0) {
        // The replies of an aborted command are still on their way: start after them.
        setStep(Step::Deferred);
        m_deferred = std::move(start);
    } else {
        start();
    }
    return 0;
}

int FtpClient::finishCall(int started)
{
    if (started != 0 || Timeout <= 0)
        return started;
    return waitFor(Timeout);
}

int FtpClient::waitFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (m_op != Op::None) {
        if (clock.elapsed() >= ms) {
            cancelCurrent();
            return FtpErr::TimedOut;
        }
        yieldToEventLoop();
    }
    return m_callResult;
}

void FtpClient::drainDone()
{
    m_drain200 = 0;
    m_drainingAhead = false;
    if (auto start = std::exchange(m_deferred, nullptr))
        start();
}

// ---------------------------------------------------------------- public calls

void FtpClient::setTls(const TlsSettings &tls)
{
    m_tls = tls;
    m_tlsConfig.reset();
    if (tls.required)
        m_tlsConfig = ClientTlsConfiguration(tls.caFile);
}

int FtpClient::Login(const QString &host, const QString &user, const QString &password, const QString &)
{
    if (host.isEmpty() || ftp::hasForbiddenControlChar(host) || ftp::hasForbiddenControlChar(user)
        || ftp::hasForbiddenControlChar(password))
        return FtpErr::InvalidArgument;
    // A login always starts a new session; an earlier connection is dropped.
    if (m_state != FtpState::Closed || m_ctl)
        teardown();
    m_gen.advance();  // an Aborted notice still queued for the old session is not delivered
    m_user = user.toUtf8();
    m_password = password.toUtf8();
    m_epsvRejected = false;
    m_dataConnectWorked = false;
    m_sessionType = -1;
    m_lostWithAhead = false;
    m_op = Op::Login;
    setStep(Step::Connecting);
    m_callResult = 0;

    m_host = host;
    m_tlsErrors.clear();
    QTcpSocket *s;
    if (m_tls.required) {
        auto *ssl = new QSslSocket(this);
        ssl->setSslConfiguration(*m_tlsConfig);
        ssl->setPeerVerifyName(host);
        // Never ignored: a certificate that does not verify ends the handshake, and the
        // login with it (onCtlClosed sees the step).
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) { m_tlsErrors = errors; });
        connect(ssl, &QSslSocket::encrypted, this, &FtpClient::onCtlEncrypted);
        s = ssl;
    } else {
        s = new QTcpSocket(this);
    }
    m_ctl = s;
    s->setReadBufferSize(64 * 1024);
    connect(s, &QTcpSocket::connected, this, [this] {
        setStep(Step::Greeting);
        setState(FtpState::Connected);
    });
    connect(s, &QTcpSocket::readyRead, this, &FtpClient::onCtlReadyRead);
    connect(s, &QTcpSocket::disconnected, this, [this] { onCtlClosed(QStringLiteral("closed by the server")); });
    connect(s, &QAbstractSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError) {
        onCtlClosed(s->errorString());
    });
    setState(FtpState::Connecting);
    s->connectToHost(host, Port);
    return finishCall(0);
}

int FtpClient::Logout()
{
    if (m_state == FtpState::Closed || !m_ctl)
        return FtpErr::NotConnected;
    if (m_op == Op::Logout)
        return FtpErr::Busy;
    if (m_state == FtpState::Connecting) {
        teardown();
        return 0;
    }
    // QUIT ends the session whatever runs: the replies owed to a command still in
    // progress are skipped up to the 221.
    const bool skip = m_op != Op::None || m_drain200 > 0 || m_ahead.owed > 0 || m_replaying;
    m_data.close();
    m_deferred = nullptr;
    m_queued.clear();
    clearAhead();
    m_replay.clear();
    m_replaying = false;
    m_drain200 = 0;
    m_op = Op::Logout;
    m_quitSkip = skip;
    m_callResult = 0;
    send("QUIT", Step::Quit);
    setState(FtpState::Closing);
    return finishCall(0);
}

void FtpClient::Abort()
{
    const bool pending = m_op != Op::None;
    if (m_state == FtpState::Closed && !m_ctl && !pending)
        return;
    teardown();
    if (pending) {
        m_callResult = FtpErr::Aborted;
        // Reported later, like any other event, so that the handler that called Abort
        // is never re-entered; dropped if a new session starts first.
        QMetaObject::invokeMethod(
            this,
            [this, guard = m_gen.guard()] {
                if (guard.stillCurrent())
                    emit Error(FtpErr::Aborted, QStringLiteral("The command in progress was aborted"));
            },
            Qt::QueuedConnection);
    }
}

int FtpClient::AbortCommand()
{
    cancelCurrent();
    return 0;
}

// Stops the command in progress and keeps the connection usable: the data connection
// is dropped and the replies the server still owes are skipped before the next command.
void FtpClient::cancelCurrent()
{
    if (m_op == Op::None)
        return;
    if (m_op == Op::Login || m_op == Op::Logout) {
        teardown();
        return;
    }
    const Step step = m_step;
    m_data.close();
    m_op = Op::None;
    setStep(Step::Idle);
    m_deferred = nullptr;
    if (step == Step::Deferred || !m_outstanding) {
        m_queued.clear();
        abandonAhead();  // their replies may still come
        return;  // nothing sent yet (a drain already runs), or every reply is in
    }
    // Commands sent ahead owe their replies too; none of them answers 200 except a TYPE
    // and the NOOP that probes the server's order.
    const int extra = (m_outstanding200 ? 1 : 0) + int(m_queued.count(Step::Type)) + dropOwedProbe();
    clearAhead();
    m_queued.clear();
    m_outstanding = false;
    if (m_drain200 == 0)
        m_drainClock.start();
    if (step == Step::Transfer) {
        // RFC 959 4.1.3: ABOR gets one or two replies, then the marker's 200.
        m_ctl->write("ABOR\r\nNOOP\r\n");
    } else {
        m_ctl->write("NOOP\r\n");
    }
    m_drain200 += 1 + extra;
}

int FtpClient::Retrieve(const QString &remotePath, const QString &localPath, qint64 &offset)
{
    if (m_op != Op::None)
        return FtpErr::Busy;
    m_retrieveFault = false;
    m_retrievedSize = -1;
    m_opDisorder = false;
    m_opAdopted = false;
    m_passiveOwedAhead = false;
    if (m_state != FtpState::Connected || !m_ctl) {
        // The server dropped the session while the next file's commands were on their way.
        m_retrieveFault = std::exchange(m_lostWithAhead, false);
        return FtpErr::NotConnected;
    }
    if (remotePath.isEmpty() || localPath.isEmpty() || ftp::hasForbiddenControlChar(remotePath))
        return FtpErr::InvalidArgument;
    const QFileInfo info(localPath);
    if (info.isDir() || !info.absoluteDir().exists() || (info.exists() && !info.isWritable()))
        return FtpErr::LocalFileError;
    // Resume only from bytes the local file really holds.
    if (offset < 0)
        offset = 0;
    const qint64 have = info.exists() ? info.size() : 0;
    if (offset > have)
        offset = have;
    resetTransfer();
    m_data.prepareDownload(localPath, offset, MaxRetrieveSize, RetrieveDigest);
    m_remote = remotePath.toUtf8();
    return finishCall(startOp(Op::Retrieve, [this] { startTransfer(); }));
}

int FtpClient::Store(const QString &remotePath, const QString &localPath)
{
    if (m_op != Op::None)
        return FtpErr::Busy;
    if (m_state != FtpState::Connected || !m_ctl)
        return FtpErr::NotConnected;
    if (remotePath.isEmpty() || localPath.isEmpty() || ftp::hasForbiddenControlChar(remotePath))
        return FtpErr::InvalidArgument;
    resetTransfer();
    if (!m_data.prepareUpload(localPath))
        return FtpErr::LocalFileError;
    m_size = m_data.fileSize();
    m_remote = remotePath.toUtf8();
    return finishCall(startOp(Op::Store, [this] { startTransfer(); }));
}

int FtpClient::NameList(const QString &pattern)
{
    if (m_op != Op::None)
        return FtpErr::Busy;
    if (m_state != FtpState::Connected || !m_ctl)
        return FtpErr::NotConnected;
    if (ftp::hasForbiddenControlChar(pattern))
        return FtpErr::InvalidArgument;
    resetTransfer();
    m_data.prepareListing();
    Listing.clear();
    m_remote = pattern.toUtf8();
    return finishCall(startOp(Op::NameList, [this] { enterPassive(); }));
}

int FtpClient::MakeDirectory(const QString &folder)
{
    if (m_op != Op::None)
        return FtpErr::Busy;
    if (m_state != FtpState::Connected || !m_ctl)
        return FtpErr::NotConnected;
    if (folder.isEmpty() || ftp::hasForbiddenControlChar(folder))
        return FtpErr::InvalidArgument;
    const QByteArray line = "MKD " + folder.toUtf8();
    return finishCall(startOp(Op::Mkd, [this, line] { send(line, Step::Mkd); }));
}

int FtpClient::Command(const QString &commandText, QString &reply)
{
    reply.clear();
    if (m_op != Op::None)
        return FtpErr::Busy;
    if (m_state != FtpState::Connected || !m_ctl)
        return FtpErr::NotConnected;
    if (commandText.isEmpty() || ftp::hasForbiddenControlChar(commandText))
        return FtpErr::InvalidArgument;
    m_rawReply.clear();
    const QByteArray line = commandText.toUtf8();
    startOp(Op::Raw, [this, line] { send(line, Step::Raw); });
    // The reply goes back through the caller's variable, so this call always waits
    // for it, bounded by Timeout or, in the event-driven mode, by kCommandWaitMs.
    const int result = waitFor(Timeout > 0 ? Timeout : kCommandWaitMs);
    reply = m_rawReply;
    return result == FtpErr::CommandFailed ? 0 : result;
}

// ---------------------------------------------------------------- control connection

void FtpClient::onCtlReadyRead()
{
    const auto guard = m_gen.guard();
    while (m_ctl && guard.stillCurrent() && m_ctl->bytesAvailable() > 0) {
        const QByteArray bytes = m_ctl->read(16384);
        if (bytes.isEmpty())
            break;
        m_reader.feed(bytes);
        processReplies();
    }
}

void FtpClient::processReplies()
{
    const auto guard = m_gen.guard();
    for (;;) {
        Reply r;
        const auto result = m_reader.next(r);
        if (result == ftp::ReplyReader::Result::NeedMore)
            return;
        if (result == ftp::ReplyReader::Result::Failed) {
            // The byte stream can no longer be split into replies: nothing after this
            // point can be trusted, so the session ends.
            const QString text = faultText(m_reader.fault());
            teardown();
            m_callResult = FtpErr::ProtocolError;
            emit Error(FtpErr::ProtocolError, text);
            return;
        }
        deliver(r);
        if (!guard.stillCurrent())
            return;
    }
}

void FtpClient::onCtlClosed(const QString &why)
{
    if (!m_ctl)
        return;
    // Replies that arrived just before the close still count (a 221, an early 226).
    const auto guard = m_gen.guard();
    if (m_ctl->bytesAvailable() > 0) {
        onCtlReadyRead();
        if (!guard.stillCurrent() || !m_ctl)
            return;
    }
    const Op op = m_op;
    const Step step = m_step;
    // Commands sent ahead still unanswered, kept or already taken by this Retrieve.
    // Those given up and still being skipped count too: the next Retrieve could not use
    // them (a SIZE sent ahead that was not answered 213), and the drop came before the
    // server had answered them all.
    const bool aheadUnanswered = (m_ahead.kind == Ahead::Kind::Stage && m_ahead.owed > 0) || m_drainingAhead
                                 || (op == Op::Retrieve && m_opAdopted
                                     && (step == Step::Size || step == Step::Epsv || step == Step::Pasv));
    if (aheadUnanswered) {
        pipeFault(QStringLiteral("the connection dropped with commands sent ahead unanswered"));
        if (op == Op::Retrieve)
            m_retrieveFault = true;
        else if (op == Op::None)
            m_lostWithAhead = true;
    } else if (op == Op::Retrieve) {
        noteRetrieveFailure(true);
    }
    teardown();
    if (op == Op::None || op == Op::Logout)
        return;  // an idle session closed by the server, or the expected end after QUIT
    if (op == Op::Login && step == Step::TlsHandshake) {
        m_callResult = FtpErr::TlsFailed;
        emit Error(FtpErr::TlsFailed, m_tlsErrors.isEmpty()
                                          ? QStringLiteral("TLS ｴﾗｰ: 暗号化できません: ") + why
                                          : QStringLiteral("TLS ｴﾗｰ: 証明書を確認できません: ") + TlsErrorsText(m_tlsErrors));
    } else if (op == Op::Login && step == Step::Connecting) {
        m_callResult = FtpErr::ConnectFailed;
        emit Error(FtpErr::ConnectFailed, QStringLiteral("Cannot connect: ") + why);
    } else {
        m_callResult = FtpErr::ConnectionLost;
        emit Error(FtpErr::ConnectionLost, QStringLiteral("Connection lost: ") + why);
    }
}

void FtpClient::completeOp(int command, int status, const QString &text, qint32 count, qint32 size)
{
    m_op = Op::None;
    setStep(Step::Idle);
    m_callResult = status == FtpStatus::Error ? FtpErr::CommandFailed : 0;
    emit Progress(command, status, text, count, size);
}

void FtpClient::handleReply(const Reply &r)
{
    qCDebug(lcFtp) << "<" << r.raw.trimmed();
    if (m_drain200 > 0) {
        if (r.code == 200 && --m_drain200 == 0)
            drainDone();
        return;
    }
    if (m_ahead.owed > 0 && routeAhead(r))
        return;
    if (r.code >= 200)
        m_outstanding = false;
    switch (m_op) {
    case Op::None:
        return;  // unsolicited (a 421 before the server closes); the close reports itself
    case Op::Login:
        handleLoginReply(r);
        return;
    case Op::Logout: {
        if (r.code < 200 || (m_quitSkip && r.code != 221))
            return;
        const auto guard = m_gen.guard();
        completeOp(FtpCmd::Quit, statusOf(r.code), r.text());
        if (guard.stillCurrent())
            teardown();
        return;
    }
    case Op::Raw:
        if (r.code < 200)
            return;
        m_rawReply = r.text();
        completeOp(FtpCmd::UserCommand, statusOf(r.code), r.text());
        return;
    case Op::Mkd:
        if (r.code < 200)
            return;
        completeOp(FtpCmd::Mkd, statusOf(r.code), r.text());
        return;
    case Op::Retrieve:
    case Op::Store:
    case Op::NameList:
        handleTransferReply(r);
        return;
    }
}

void FtpClient::handleLoginReply(const Reply &r)
{
    if (r.code < 200)
        return;  // 120 "ready in a few minutes" and other preliminary replies
    const auto guard = m_gen.guard();
    switch (m_step) {
    case Step::Greeting:
        if (r.code >= 300) {
            completeOp(FtpCmd::User, FtpStatus::Error, r.text());
            if (guard.stillCurrent())
                teardown();
            return;
        }
        emit Progress(FtpCmd::User, FtpStatus::Ok, r.text(), 0, 0);
        if (!guard.stillCurrent())
            return;
        if (m_tls.required)
            send(QByteArrayLiteral("AUTH TLS"), Step::AuthTls);  // before anything else goes out
        else
            send("USER " + m_user, Step::User);
        return;
    case Step::AuthTls:
        if (r.code != 234)
            return failTls(QStringLiteral("AUTH TLS が拒否されました: ") + r.text().trimmed());
        emit Progress(FtpCmd::User, FtpStatus::Ok, r.text(), 0, 0);
        if (!guard.stillCurrent())
            return;
        // The handshake must follow the 234 at once: bytes the server sent after it in
        // clear belong to no reply of the protected session (nor may they be joined to
        // its first one), so the login ends as a broken session.
        if (m_reader.holdsBytes() || m_ctl->bytesAvailable() > 0) {
            teardown();
            m_callResult = FtpErr::ProtocolError;
            emit Error(FtpErr::ProtocolError, QStringLiteral("Bytes in clear after the 234 reply to AUTH TLS"));
            return;
        }
        setStep(Step::TlsHandshake);
        if (auto *ssl = qobject_cast<QSslSocket *>(m_ctl.data()))
            ssl->startClientEncryption();
        return;
    case Step::Pbsz:
        if (r.code >= 300)
            return failTls(QStringLiteral("PBSZ が拒否されました: ") + r.text().trimmed());
        (void)takeQueued();  // PROT P went with it
        return;
    case Step::Prot:
        if (r.code >= 300)
            return failTls(QStringLiteral("PROT P が拒否されました: ") + r.text().trimmed());
        emit Progress(FtpCmd::User, FtpStatus::Ok, r.text(), 0, 0);
        if (guard.stillCurrent())
            send("USER " + m_user, Step::User);
        return;
    case Step::User:
        if (r.code == 230) {  // logged in without a password
            completeOp(FtpCmd::Pass, FtpStatus::Ok, r.text());
        } else if (r.code == 331) {
            emit Progress(FtpCmd::User, FtpStatus::Ok, r.text(), 0, 0);
            if (guard.stillCurrent())
                send("PASS " + m_password, Step::Pass);
        } else {
            completeOp(FtpCmd::User, FtpStatus::Error, r.text());
        }
        return;
    case Step::Pass:
        // 332 asks for an account, which this program never has.
        completeOp(FtpCmd::Pass, r.code >= 200 && r.code < 300 ? FtpStatus::Ok : FtpStatus::Error, r.text());
        return;
    default:
        return;
    }
}

void FtpClient::onCtlEncrypted()
{
    if (m_op != Op::Login || m_step != Step::TlsHandshake)
        return;
    qCDebug(lcFtp) << "TLS" << qobject_cast<QSslSocket *>(m_ctl.data())->sessionCipher().name();
    // Both need no answer before the other: one write.
    sendTogether({QByteArrayLiteral("PBSZ 0"), QByteArrayLiteral("PROT P")}, {Step::Pbsz, Step::Prot});
}

void FtpClient::failTls(const QString &description)
{
    teardown();
    m_callResult = FtpErr::TlsFailed;
    emit Error(FtpErr::TlsFailed, QStringLiteral("TLS ｴﾗｰ: ") + description);
}

// ---------------------------------------------------------------- transfers

int FtpClient::transferCommandCode() const
{
    switch (m_op) {
    case Op::Retrieve: return FtpCmd::Retr;
    case Op::Store: return FtpCmd::Stor;
    case Op::NameList: return FtpCmd::Nlst;
    default: return FtpCmd::UserCommand;
    }
}

qint32 FtpClient::sizeForReport() const
{
    if (m_op == Op::NameList || m_size < 0 || m_size > std::numeric_limits<qint32>::max())
        return 0;
    return qint32(m_size);
}

// Reports an intermediate reply of a transfer; false when a handler dropped the session.
bool FtpClient::reportWorking(const QString &text)
{
    if (m_op == Op::NameList)
        return true;  // a listing is not a transfer the window tracks
    const auto guard = m_gen.guard();
    emit Progress(transferCommandCode(), FtpStatus::Working, text, clamp32(m_data.count()), sizeForReport());
    return guard.stillCurrent() && m_op != Op::None;
}

// TYPE (when needed), SIZE (for a download) and the passive request go out in one
// write: none of them needs the answer of the one before it.
void FtpClient::startTransfer()
{
    if (m_op == Op::Retrieve && canAdopt()) {
        adoptAhead();
        return;
    }
    QList<QByteArray> lines;
    QList<Step> steps;
    // The representation type holds for the whole session (RFC 959, 3.1.1): once the
    // server has accepted it, later transfers of the session save that exchange.
    if (m_sessionType != Type) {
        lines << (Type == 1 ? QByteArrayLiteral("TYPE I") : QByteArrayLiteral("TYPE A"));
        steps << Step::Type;
    }
    if (m_op == Op::Retrieve) {
        lines << "SIZE " + m_remote;  // for the percentage; not every server has it
        steps << Step::Size;
    }
    lines << (m_epsvRejected ? QByteArrayLiteral("PASV") : QByteArrayLiteral("EPSV"));
    steps << (m_epsvRejected ? Step::Pasv : Step::Epsv);
    sendTogether(lines, steps);
}

void FtpClient::enterPassive()
{
    if (m_epsvRejected)
        send("PASV", Step::Pasv);
    else
        send("EPSV", Step::Epsv);
}

void FtpClient::openPassive(std::optional<quint16> port, const QString &replyText)
{
    if (port) {
        setStep(Step::DataConnect);
        // Always the control connection's peer: a passive reply cannot send us elsewhere.
        std::optional<ftp::DataChannel::Protection> tls;
        if (auto *ssl = qobject_cast<QSslSocket *>(m_ctl.data())) {
            // The control connection's configuration carries its session: the data
            // connection resumes it.
            QSslConfiguration config = ssl->sslConfiguration();
            if (!m_tlsReuse) {
                config.setSessionTicket(QByteArray());
                config.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
                config.setSslOption(QSsl::SslOptionDisableSessionPersistence, true);
            }
            tls = ftp::DataChannel::Protection{config, m_host};
        }
        const QHostAddress peer = m_ctl->peerAddress();
        // Data connections of this session open: the command need not wait for this one.
        // It leaves first, so that the server works on it while the connection is set up.
        if (m_dataConnectWorked) {
            const auto guard = m_gen.guard();
            sendAfterPassive();
            if (!guard.stillCurrent() || m_op == Op::None)
                return;  // the write found the control connection gone
        }
        m_data.connectTo(peer, *port, tls);
    } else {
        failOp(FtpErr::ProtocolError, QStringLiteral("Unusable passive reply: ") + replyText.trimmed());
    }
}

void FtpClient::failTransferReply(const Reply &r)
{
    noteRetrieveFailure(false);
    const int command = transferCommandCode();
    const qint32 count = clamp32(m_data.count());
    const qint32 size = sizeForReport();
    m_data.close();
    dropQueued();
    completeOp(command, FtpStatus::Error, r.text(), count, size);
}

void FtpClient::failLocal(const QString &description)
{
    noteRetrieveFailure(false);
    cancelCurrent();
    m_callResult = FtpErr::LocalFileError;
    emit Error(FtpErr::LocalFileError, description);
}

void FtpClient::handleTransferReply(const Reply &r)
{
    const QString text = r.text();
    switch (m_step) {
    case Step::Type:
        if (r.code < 200)
            return;
        if (r.code >= 300)
            return failTransferReply(r);
        m_sessionType = Type;
        // The commands after TYPE are on their way already; their replies come next.
        if (const bool more = takeQueued(); reportWorking(text) && !more)
            enterPassive();
        return;
    case Step::Size:
        if (r.code < 200)
            return;
        if (const auto size = ftp::parseSizeReply(r.raw))
            m_size = *size;
        if (const bool more = takeQueued(); reportWorking(text) && !more)
            enterPassive();
        return;
    case Step::Epsv:
        if (r.code < 200)
            return;
        if (r.code != 229) {
            if (std::exchange(m_passiveOwedAhead, false))
                pipeFault(QStringLiteral("reply %1 to a passive request sent ahead").arg(r.code));
            // Not offered: remember it for this session and ask for PASV instead.
            m_epsvRejected = true;
            if (reportWorking(text))
                send("PASV", Step::Pasv);
            return;
        }
        m_passiveOwedAhead = false;
        if (!reportWorking(text))
            return;
        openPassive(ftp::parseEpsvPort(r.raw), text);
        return;
    case Step::Pasv:
        if (r.code < 200)
            return;
        if (r.code != 227) {
            if (std::exchange(m_passiveOwedAhead, false)) {
                // The refusal may be the commands sent ahead's doing: the caller may
                // fetch the file once more, in plain order.
                pipeFault(QStringLiteral("reply %1 to a passive request sent ahead").arg(r.code));
                m_retrieveFault = true;
            }
            return failTransferReply(r);
        }
        m_passiveOwedAhead = false;
        if (!reportWorking(text))
            return;
        openPassive(ftp::parsePasvPort(r.raw), text);
        return;
    case Step::Rest:
        if (r.code < 200)
            return;
        if (r.code != 350)
            return failTransferReply(r);
        if (reportWorking(text))
            sendTransferCommand();
        return;
    case Step::Transfer:
        if (r.code < 200) {
            if (reportWorking(text))
                m_data.transferAccepted();
            return;
        }
        if (r.code >= 300)
            return failTransferReply(r);  // no need to wait for the data connection
        m_finalSeen = true;
        m_final = r;
        maybeFinishTransfer();
        return;
    default:
        // No reply is expected while the data connection opens; a refusal still ends it.
        if (r.code >= 400)
            failTransferReply(r);
        return;
    }
}

// Ends the command in progress with an error event; the connection stays usable.
void FtpClient::failOp(int number, const QString &description)
{
    noteRetrieveFailure(false);
    cancelCurrent();
    m_callResult = number;
    emit Error(number, description);
}

void FtpClient::onDataConnected()
{
    m_dataConnectWorked = true;
    if (m_step == Step::DataConnect)
        sendAfterPassive();  // not sent yet: the first data connection of the session
}

void FtpClient::sendAfterPassive()
{
    // REST waits for its 350: a refused restart must not start a transfer from byte 0.
    if (m_op == Op::Retrieve && m_data.offset() > 0)
        send("REST " + QByteArray::number(m_data.offset()), Step::Rest);
    else
        sendTransferCommand();
}

// The user texts of the data channel's faults.
void FtpClient::onDataFailed(ftp::DataChannel::Fault fault, const QString &detail)
{
    using Fault = ftp::DataChannel::Fault;
    switch (fault) {
    case Fault::ConnectFailed:
        failOp(FtpErr::DataConnectionFailed, QStringLiteral("Cannot open the data connection: ") + detail);
        return;
    case Fault::TlsFailed:
        failOp(FtpErr::TlsFailed, QStringLiteral("TLS ｴﾗｰ: データ接続を暗号化できません: ") + detail);
        return;
    case Fault::ListingTooLong:
        failOp(FtpErr::ProtocolError, QStringLiteral("Name listing too long"));
        return;
    case Fault::CannotWrite:
        failLocal(QStringLiteral("Cannot write ") + m_data.localPath() + QStringLiteral(": ") + detail);
        return;
    case Fault::CannotRead:
        failLocal(QStringLiteral("Cannot read ") + m_data.localPath() + QStringLiteral(": ") + detail);
        return;
    case Fault::TooLarge:
        // The rest is not wanted: the transfer is dropped, the session stays usable.
        failOp(FtpErr::TooLarge, QStringLiteral("The file is larger than ") + QString::number(MaxRetrieveSize)
                                     + QStringLiteral(" bytes"));
        return;
    }
}

void FtpClient::sendTransferCommand()
{
    switch (m_op) {
    case Op::Retrieve: sendRetrieve(); break;
    case Op::Store: send("STOR " + m_remote, Step::Transfer); break;
    case Op::NameList: send(m_remote.isEmpty() ? QByteArray("NLST") : "NLST " + m_remote, Step::Transfer); break;
    default: break;
    }
}

void FtpClient::emitDataProgress(bool force)
{
    const qint64 count = m_data.count();
    if (count == m_lastReported)
        return;
    if (!force && m_progressClock.isValid() && m_progressClock.elapsed() < kProgressIntervalMs)
        return;
    m_progressClock.start();
    m_lastReported = count;
    emit Progress(transferCommandCode(), FtpStatus::Working, QString(), clamp32(count), sizeForReport());
}

// A transfer is complete only when its final reply and the close of the data
// connection have both arrived, in either order.
void FtpClient::maybeFinishTransfer()
{
    if (!m_finalSeen || !m_data.isClosed())
        return;
    if (m_op == Op::Retrieve && !m_data.openLocalFile())
        return;  // an empty file still has to exist
    if (!m_data.isComplete()) {
        failOp(FtpErr::DataConnectionFailed, QStringLiteral("The data connection broke before the transfer was complete"));
        return;
    }
    // A download that ended short of (or beyond) the size the server gave for the file
    // did not bring the file, whatever its final reply says.
    if (m_op == Op::Retrieve && m_size >= 0 && m_data.offset() + m_data.count() != m_size) {
        failOp(FtpErr::DataConnectionFailed, QStringLiteral("The transfer ended at %1 of the %2 bytes the server gave as the file's size")
                                                 .arg(m_data.offset() + m_data.count())
                                                 .arg(m_size));
        return;
    }
    if (m_op != Op::NameList) {
        const auto guard = m_gen.guard();
        emitDataProgress(true);
        if (!guard.stillCurrent() || m_op == Op::None)
            return;
    } else {
        const QByteArray &listing = m_data.listing();
        Listing.Text = QString::fromUtf8(listing);
        Listing.entries.clear();
        for (QByteArray line : listing.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                Listing.entries.append(QString::fromUtf8(line));
        }
    }
    const int command = transferCommandCode();
    const qint32 count = clamp32(m_data.count());
    const qint32 size = sizeForReport();
    const Reply final = m_final;
    m_data.close();
    // Closing ended the file where the written bytes end.
    if (m_op == Op::Retrieve)
        m_retrievedSize = m_data.offset() + m_data.count();
    completeOp(command, FtpStatus::Ok, final.text(), count, size);
}


// ---------------------------------------------------------------- commands sent ahead

void FtpClient::sendRetrieve()
{
    const QByteArray line = "RETR " + m_remote;
    const bool ahead = Pipelining && !NextRetrieve.isEmpty() && !ftp::hasForbiddenControlChar(NextRetrieve)
                       && (m_pipe == Pipe::Unknown || m_pipe == Pipe::On) && m_ahead.kind == Ahead::Kind::None
                       && m_sessionType == Type;
    if (!ahead) {
        send(line, Step::Transfer);
        return;
    }
    QList<QByteArray> lines{line};
    if (m_pipe == Pipe::Unknown) {
        // The session's first: does the server answer in order?
        lines << QByteArrayLiteral("NOOP");
        m_ahead.kind = Ahead::Kind::Probe;
        m_ahead.owed = 1;
        m_pipe = Pipe::Probing;
    } else {
        m_ahead.kind = Ahead::Kind::Stage;
        m_ahead.remote = NextRetrieve.toUtf8();
        lines << "SIZE " + m_ahead.remote << (m_epsvRejected ? QByteArrayLiteral("PASV") : QByteArrayLiteral("EPSV"));
        m_ahead.steps = {Step::Size, m_epsvRejected ? Step::Pasv : Step::Epsv};
        m_ahead.owed = 2;
    }
    m_ahead.behind = true;
    m_ahead.usable = true;
    // Only the RETR is this call's: the replies of the rest are routed by routeAhead.
    setStep(Step::Transfer);
    m_outstanding = true;
    m_outstanding200 = false;
    writeTogether(lines);
}

bool FtpClient::routeAhead(const Reply &r)
{
    const bool probe = m_ahead.kind == Ahead::Kind::Probe;
    if (m_ahead.behind) {
        // The RETR sent before them has not had its final reply: only a reply that no
        // RETR gives can be theirs, and then the server answered out of order.
        const bool theirs = probe ? r.code == 200 : (r.code == 213 || r.code == 227 || r.code == 229);
        if (!theirs) {
            if (r.code >= 200)
                m_ahead.behind = false;  // the RETR's final reply: theirs come next
            return false;
        }
        if (probe) {
            // The server reads commands during a transfer: it is simply never sent any
            // ahead (a NOOP harms no transfer, so there is nothing to report).
            m_pipe = Pipe::Off;
        } else {
            m_opDisorder = m_op == Op::Retrieve;
            pipeFault(QStringLiteral("a reply came before the final reply of the transfer sent earlier"));
        }
        m_ahead.usable = false;
        if (--m_ahead.owed == 0)
            clearAhead();
        if (m_opDisorder) {
            // It reads commands during a transfer: the passive request sent ahead may end
            // the transfer in progress at any moment (some servers then never send its
            // final reply). The transfer is dropped now; the caller fetches it again.
            failOp(FtpErr::DataConnectionFailed,
                   QStringLiteral("The server answered commands sent ahead during the transfer"));
        }
        return true;
    }
    if (r.code < 200) {
        // None of them has a preliminary reply: the order is not what was sent.
        pipeFault(QStringLiteral("unexpected reply %1 to a command sent ahead").arg(r.code));
        m_ahead.usable = false;
        return true;
    }
    --m_ahead.owed;
    if (probe) {
        if (r.code == 200 && m_pipe == Pipe::Probing)
            m_pipe = Pipe::On;
        else if (r.code != 200)
            m_pipe = Pipe::Off;  // no NOOP, no commands sent ahead
        if (m_ahead.owed == 0)
            clearAhead();
        return true;
    }
    const Step step = m_ahead.steps.value(m_ahead.replies.size(), Step::Idle);
    m_ahead.replies << r;
    if (step == Step::Size) {
        // A file the server does not have (or no SIZE at all) is not the server's fault:
        // the next Retrieve then asks again as it always does.
        if (r.code != 213)
            m_ahead.usable = false;
    } else if (r.code != (step == Step::Pasv ? 227 : 229)) {
        pipeFault(QStringLiteral("reply %1 to a passive request sent ahead").arg(r.code));
        m_ahead.usable = false;
    }
    if (m_ahead.owed == 0 && !m_ahead.usable)
        clearAhead();
    return true;
}

bool FtpClient::canAdopt() const
{
    return m_ahead.kind == Ahead::Kind::Stage && m_ahead.usable && !m_ahead.behind && m_ahead.remote == m_remote
           && m_sessionType == Type && m_drain200 == 0 && !m_replaying;
}

void FtpClient::adoptAhead()
{
    const QList<Reply> got = m_ahead.replies;
    const QList<Step> steps = m_ahead.steps;
    clearAhead();
    m_opAdopted = true;
    // The passive request's reply is judged as any reply to a command sent ahead, also
    // when it comes after this Retrieve took the commands over.
    m_passiveOwedAhead = got.size() < steps.size();
    // As if SIZE and the passive request had just been sent together: their replies,
    // those that came already and those still to come, are handled as always.
    setStep(steps.first());
    m_queued = steps.mid(1);
    m_outstanding = true;
    m_outstanding200 = false;
    if (got.isEmpty())
        return;
    m_replay = got;
    m_replaying = true;
    // Handled on the next pass of the event loop, as replies that arrive are: never
    // inside the call that started the transfer.
    QMetaObject::invokeMethod(
        this,
        [this, guard = m_gen.guard()] {
            if (guard.stillCurrent())
                replayAdopted();
        },
        Qt::QueuedConnection);
}

void FtpClient::replayAdopted()
{
    const auto guard = m_gen.guard();
    while (guard.stillCurrent() && !m_replay.isEmpty()) {
        const Reply r = m_replay.takeFirst();
        m_replaying = !m_replay.isEmpty();
        handleReply(r);
    }
    if (guard.stillCurrent())
        m_replaying = false;
}

void FtpClient::deliver(const Reply &r)
{
    if (m_replaying) {
        m_replay << r;  // after the adopted ones
        return;
    }
    handleReply(r);
}

void FtpClient::abandonAhead()
{
    if (m_ahead.kind == Ahead::Kind::None)
        return;
    if (m_ahead.kind == Ahead::Kind::Probe && m_ahead.owed > 0 && !m_ahead.behind && m_drain200 == 0)
        return;  // its one reply comes before any to the next commands, and is taken as always
    if (m_ahead.owed > 0 && m_ctl) {
        if (m_drain200 == 0)
            m_drainClock.start();
        if (m_ahead.kind == Ahead::Kind::Probe) {
            // The NOOP's own 200 marks the end of what is to be skipped; what it would
            // have shown is asked again later.
            if (m_pipe == Pipe::Probing)
                m_pipe = Pipe::Unknown;
            m_drain200 += 1;
        } else {
            // SIZE and the passive request never answer 200: a NOOP's 200 follows them.
            m_ctl->write("NOOP\r\n");
            m_ctl->flush();
            m_drain200 += 1;
            m_drainingAhead = true;
        }
    }
    clearAhead();
}

int FtpClient::dropOwedProbe()
{
    if (m_ahead.kind != Ahead::Kind::Probe || m_ahead.owed == 0)
        return 0;
    // What the probe would have shown is asked again in a later transfer.
    if (m_pipe == Pipe::Probing)
        m_pipe = Pipe::Unknown;
    clearAhead();
    return 1;
}

void FtpClient::clearAhead()
{
    m_ahead = Ahead();
}

void FtpClient::pipeFault(const QString &why)
{
    if (m_pipe == Pipe::Off)
        return;
    m_pipe = Pipe::Off;
    qCInfo(lcFtp) << "commands are no longer sent ahead:" << why;
    m_pipeNotice = why;
}

void FtpClient::noteRetrieveFailure(bool connectionLost)
{
    if (m_op != Op::Retrieve)
        return;
    if (m_opDisorder || (connectionLost && m_ahead.kind == Ahead::Kind::Stage && m_ahead.owed > 0))
        m_retrieveFault = true;
}

}  // namespace qvn
