#include "platform/ftpclient.h"

#include "platform/yield.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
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
    m_chunk.resize(kChunk);
}

FtpClient::~FtpClient()
{
    ++m_gen;
    if (m_data)
        m_data->disconnect(this);
    if (m_ctl)
        m_ctl->disconnect(this);
    closeFile();
}

void FtpClient::setState(int state)
{
    if (state == m_state)
        return;
    qCDebug(lcFtp, "[%s] -> [%s]", stateName(m_state), stateName(state));
    m_state = state;
    emit StateChanged();
}

// Drops both connections at once and forgets every command in progress.
void FtpClient::teardown()
{
    ++m_gen;
    closeData();
    if (QTcpSocket *s = m_ctl) {
        m_ctl = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    m_reader.reset();
    m_op = Op::None;
    m_step = Step::Idle;
    m_outstanding = false;
    m_drain200 = 0;
    m_quitSkip = false;
    m_deferred = nullptr;
    setState(FtpState::Closed);
}

void FtpClient::closeFile()
{
    if (!m_fileOpen)
        return;
    // A download ends the local file where the received bytes end, so that its size
    // tells exactly how much arrived (older bytes beyond a resume point are cut).
    if (m_file.openMode() & QIODevice::WriteOnly)
        m_file.resize(m_file.pos());
    m_file.close();
    m_fileOpen = false;
}

void FtpClient::closeData()
{
    if (QTcpSocket *s = m_data) {
        m_data = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    closeFile();
}

void FtpClient::resetTransfer()
{
    closeData();
    m_offset = 0;
    m_count = 0;
    m_size = -1;
    m_lastReported = -1;
    m_finalSeen = false;
    m_final = Reply();
    m_dataClosed = false;
    m_dataBroken = false;
    m_uploadStarted = false;
    m_uploadEof = false;
    m_listing.clear();
    m_progressClock.invalidate();
}

void FtpClient::send(const QByteArray &line, Step step)
{
    m_step = step;
    m_outstanding = true;
    const QByteArray verb = line.left(line.indexOf(' ')).toUpper();
    m_outstanding200 = verb == "TYPE" || verb == "NOOP" || verb == "MODE" || verb == "STRU" || verb == "PORT"
                       || verb == "SITE" || verb == "ALLO" || verb == "OPTS";
    qCDebug(lcFtp) << ">" << (verb == "PASS" ? QByteArray("PASS ****") : line);
    if (m_ctl)
        m_ctl->write(line + "\r\n");
}

int FtpClient::startOp(Op op, std::function<void()> start)
{
    if (m_drain200 > 0 && m_drainClock.isValid() && m_drainClock.elapsed() > kDrainLimitMs) {
        // The server never answered the marker: its replies can no longer be matched
        // to commands, so the session ends.
        closeFile();
        teardown();
        return FtpErr::NotConnected;
    }
    m_op = op;
    m_callResult = 0;
    if (m_drain200 > 0) {
        // The replies of an aborted command are still on their way: start after them.
        m_step = Step::Deferred;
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
    if (auto start = std::exchange(m_deferred, nullptr))
        start();
}

// ---------------------------------------------------------------- public calls

int FtpClient::Login(const QString &host, const QString &user, const QString &password, const QString &)
{
    if (host.isEmpty() || ftp::hasForbiddenControlChar(host) || ftp::hasForbiddenControlChar(user)
        || ftp::hasForbiddenControlChar(password))
        return FtpErr::InvalidArgument;
    // A login always starts a new session; an earlier connection is dropped.
    if (m_state != FtpState::Closed || m_ctl)
        teardown();
    ++m_gen;  // an Aborted notice still queued for the old session is not delivered
    m_user = user.toUtf8();
    m_password = password.toUtf8();
    m_epsvRejected = false;
    m_sessionType = -1;
    m_op = Op::Login;
    m_step = Step::Connecting;
    m_callResult = 0;

    auto *s = new QTcpSocket(this);
    m_ctl = s;
    s->setReadBufferSize(64 * 1024);
    connect(s, &QTcpSocket::connected, this, [this] {
        m_step = Step::Greeting;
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
    const bool skip = m_op != Op::None || m_drain200 > 0;
    closeData();
    m_deferred = nullptr;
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
        const quint64 gen = m_gen;
        QMetaObject::invokeMethod(
            this,
            [this, gen] {
                if (gen == m_gen)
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
    closeData();
    m_op = Op::None;
    m_step = Step::Idle;
    m_deferred = nullptr;
    if (step == Step::Deferred || !m_outstanding)
        return;  // nothing sent yet (a drain already runs), or every reply is in
    const int extra = m_outstanding200 ? 1 : 0;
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
    if (m_state != FtpState::Connected || !m_ctl)
        return FtpErr::NotConnected;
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
    m_offset = offset;
    m_localPath = localPath;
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
    m_file.setFileName(localPath);
    if (QFileInfo(localPath).isDir() || !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return FtpErr::LocalFileError;
    m_fileOpen = true;
    m_size = m_file.size();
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
    const quint64 gen = m_gen;
    while (m_ctl && gen == m_gen && m_ctl->bytesAvailable() > 0) {
        const QByteArray bytes = m_ctl->read(16384);
        if (bytes.isEmpty())
            break;
        m_reader.feed(bytes);
        processReplies();
    }
}

void FtpClient::processReplies()
{
    const quint64 gen = m_gen;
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
        handleReply(r);
        if (gen != m_gen)
            return;
    }
}

void FtpClient::onCtlClosed(const QString &why)
{
    if (!m_ctl)
        return;
    // Replies that arrived just before the close still count (a 221, an early 226).
    const quint64 gen = m_gen;
    if (m_ctl->bytesAvailable() > 0) {
        onCtlReadyRead();
        if (gen != m_gen || !m_ctl)
            return;
    }
    const Op op = m_op;
    const Step step = m_step;
    teardown();
    if (op == Op::None || op == Op::Logout)
        return;  // an idle session closed by the server, or the expected end after QUIT
    if (op == Op::Login && step == Step::Connecting) {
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
    m_step = Step::Idle;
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
        const quint64 gen = m_gen;
        completeOp(FtpCmd::Quit, statusOf(r.code), r.text());
        if (gen == m_gen)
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
    const quint64 gen = m_gen;
    switch (m_step) {
    case Step::Greeting:
        if (r.code >= 300) {
            completeOp(FtpCmd::User, FtpStatus::Error, r.text());
            if (gen == m_gen)
                teardown();
            return;
        }
        emit Progress(FtpCmd::User, FtpStatus::Ok, r.text(), 0, 0);
        if (gen == m_gen)
            send("USER " + m_user, Step::User);
        return;
    case Step::User:
        if (r.code == 230) {  // logged in without a password
            completeOp(FtpCmd::Pass, FtpStatus::Ok, r.text());
        } else if (r.code == 331) {
            emit Progress(FtpCmd::User, FtpStatus::Ok, r.text(), 0, 0);
            if (gen == m_gen)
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
    const quint64 gen = m_gen;
    emit Progress(transferCommandCode(), FtpStatus::Working, text, clamp32(m_count), sizeForReport());
    return gen == m_gen && m_op != Op::None;
}

void FtpClient::startTransfer()
{
    // The representation type holds for the whole session (RFC 959, 3.1.1): once the
    // server has accepted it, later transfers of the session save that exchange.
    if (m_sessionType == Type)
        afterType();
    else
        send(Type == 1 ? QByteArrayLiteral("TYPE I") : QByteArrayLiteral("TYPE A"), Step::Type);
}

void FtpClient::afterType()
{
    if (m_op == Op::Retrieve)
        send("SIZE " + m_remote, Step::Size);  // for the percentage; not every server has it
    else
        enterPassive();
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
    if (port)
        openData(*port);
    else
        failOp(FtpErr::ProtocolError, QStringLiteral("Unusable passive reply: ") + replyText.trimmed());
}

void FtpClient::failTransferReply(const Reply &r)
{
    const int command = transferCommandCode();
    const qint32 count = clamp32(m_count);
    const qint32 size = sizeForReport();
    closeData();
    completeOp(command, FtpStatus::Error, r.text(), count, size);
}

void FtpClient::failLocal(const QString &description)
{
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
        if (reportWorking(text))
            afterType();
        return;
    case Step::Size:
        if (r.code < 200)
            return;
        if (const auto size = ftp::parseSizeReply(r.raw))
            m_size = *size;
        if (reportWorking(text))
            enterPassive();
        return;
    case Step::Epsv:
        if (r.code < 200)
            return;
        if (r.code != 229) {
            // Not offered: remember it for this session and ask for PASV instead.
            m_epsvRejected = true;
            if (reportWorking(text))
                send("PASV", Step::Pasv);
            return;
        }
        if (!reportWorking(text))
            return;
        openPassive(ftp::parseEpsvPort(r.raw), text);
        return;
    case Step::Pasv:
        if (r.code < 200)
            return;
        if (r.code != 227)
            return failTransferReply(r);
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
            if (!reportWorking(text))
                return;
            if (m_op == Op::Retrieve)
                ensureLocalOpen();
            else if (m_op == Op::Store) {
                m_uploadStarted = true;
                pumpUpload();
            }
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
    cancelCurrent();
    m_callResult = number;
    emit Error(number, description);
}

void FtpClient::openData(quint16 port)
{
    m_step = Step::DataConnect;
    auto *s = new QTcpSocket(this);
    m_data = s;
    s->setReadBufferSize(kSocketBuffer);
    connect(s, &QTcpSocket::connected, this, [this] {
        if (m_op == Op::Retrieve && m_offset > 0)
            send("REST " + QByteArray::number(m_offset), Step::Rest);
        else
            sendTransferCommand();
    });
    connect(s, &QTcpSocket::readyRead, this, &FtpClient::onDataReadyRead);
    connect(s, &QTcpSocket::disconnected, this, &FtpClient::onDataClosed);
    connect(s, &QTcpSocket::bytesWritten, this, &FtpClient::onDataBytesWritten);
    connect(s, &QAbstractSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError error) {
        if (s != m_data)
            return;
        if (m_step == Step::DataConnect) {
            failOp(FtpErr::DataConnectionFailed, QStringLiteral("Cannot open the data connection: ") + s->errorString());
            return;
        }
        if (error != QAbstractSocket::RemoteHostClosedError)
            m_dataBroken = true;
        onDataClosed();
    });
    // Always the control connection's peer: a passive reply cannot send us elsewhere.
    s->connectToHost(m_ctl->peerAddress(), port);
}

void FtpClient::sendTransferCommand()
{
    switch (m_op) {
    case Op::Retrieve: send("RETR " + m_remote, Step::Transfer); break;
    case Op::Store: send("STOR " + m_remote, Step::Transfer); break;
    case Op::NameList: send(m_remote.isEmpty() ? QByteArray("NLST") : "NLST " + m_remote, Step::Transfer); break;
    default: break;
    }
}

bool FtpClient::ensureLocalOpen()
{
    if (m_fileOpen)
        return true;
    // Opened only once the server has accepted the transfer, so that a refused RETR
    // leaves an existing local file as it was.
    m_file.setFileName(m_localPath);
    bool ok;
    if (m_offset > 0)
        ok = m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && m_file.seek(m_offset);
    else
        ok = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (!ok) {
        const QString why = m_file.errorString();
        m_file.close();
        failLocal(QStringLiteral("Cannot write ") + m_localPath + QStringLiteral(": ") + why);
        return false;
    }
    m_fileOpen = true;
    return true;
}

void FtpClient::onDataReadyRead()
{
    const quint64 gen = m_gen;
    while (m_data && m_data->bytesAvailable() > 0) {
        if (m_op == Op::NameList) {
            const QByteArray bytes = m_data->read(kChunk);
            if (m_listing.size() + bytes.size() > kMaxListing) {
                failOp(FtpErr::ProtocolError, QStringLiteral("Name listing too long"));
                return;
            }
            m_listing += bytes;
            continue;
        }
        if (m_op != Op::Retrieve) {
            m_data->readAll();  // nothing is expected from the server during a store
            continue;
        }
        if (!ensureLocalOpen())
            return;
        const qint64 n = m_data->read(m_chunk.data(), kChunk);
        if (n <= 0)
            break;
        if (m_file.write(m_chunk.constData(), n) != n) {
            failLocal(QStringLiteral("Cannot write ") + m_localPath + QStringLiteral(": ") + m_file.errorString());
            return;
        }
        m_count += n;
    }
    if (gen == m_gen && m_op == Op::Retrieve)
        emitDataProgress(false);
}

void FtpClient::onDataBytesWritten(qint64 n)
{
    if (m_op != Op::Store)
        return;
    m_count += n;
    const quint64 gen = m_gen;
    emitDataProgress(false);
    if (gen == m_gen && m_op == Op::Store)
        pumpUpload();
}

void FtpClient::pumpUpload()
{
    if (!m_data || !m_uploadStarted || m_uploadEof)
        return;
    while (m_data && m_data->bytesToWrite() < kSocketBuffer) {
        const qint64 n = m_file.read(m_chunk.data(), kChunk);
        if (n < 0) {
            failLocal(QStringLiteral("Cannot read ") + m_file.fileName() + QStringLiteral(": ") + m_file.errorString());
            return;
        }
        if (n == 0) {
            // End of file: closing the data connection tells the server the file is complete.
            m_uploadEof = true;
            m_data->disconnectFromHost();
            return;
        }
        m_data->write(m_chunk.constData(), n);
    }
}

void FtpClient::onDataClosed()
{
    if (m_dataClosed || !m_data)
        return;
    const quint64 gen = m_gen;
    if (m_data->bytesAvailable() > 0) {
        onDataReadyRead();
        if (gen != m_gen || !m_data)
            return;
    }
    m_dataClosed = true;
    maybeFinishTransfer();
}

void FtpClient::emitDataProgress(bool force)
{
    if (m_count == m_lastReported)
        return;
    if (!force && m_progressClock.isValid() && m_progressClock.elapsed() < kProgressIntervalMs)
        return;
    m_progressClock.start();
    m_lastReported = m_count;
    emit Progress(transferCommandCode(), FtpStatus::Working, QString(), clamp32(m_count), sizeForReport());
}

// A transfer is complete only when its final reply and the close of the data
// connection have both arrived, in either order.
void FtpClient::maybeFinishTransfer()
{
    if (!m_finalSeen || !m_dataClosed)
        return;
    if (m_op == Op::Retrieve && !ensureLocalOpen())
        return;  // an empty file still has to exist
    if (m_dataBroken || (m_op == Op::Store && !m_uploadEof)) {
        failOp(FtpErr::DataConnectionFailed, QStringLiteral("The data connection broke before the transfer was complete"));
        return;
    }
    const quint64 gen = m_gen;
    if (m_op != Op::NameList) {
        emitDataProgress(true);
        if (gen != m_gen || m_op == Op::None)
            return;
    } else {
        Listing.Text = QString::fromUtf8(m_listing);
        Listing.entries.clear();
        for (QByteArray line : m_listing.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                Listing.entries.append(QString::fromUtf8(line));
        }
    }
    const int command = transferCommandCode();
    const qint32 count = clamp32(m_count);
    const qint32 size = sizeForReport();
    const Reply final = m_final;
    closeData();
    completeOp(command, FtpStatus::Ok, final.text(), count, size);
}

}  // namespace qvn
