/*
 * Serves FTP on the test's own event loop over one control connection and one passive data
 * listener. Bytes read on the control socket collect in m_pending, processPending cuts them into
 * lines, and handle() answers each one. handle() offers every line to onCommand first and
 * otherwise uses the default replies. EPSV or PASV must come before RETR, STOR or NLST, because
 * those take their data socket from the listener that openPassive set up. In sequential mode a
 * RETR sets m_transferring, which stops line processing until its 226 is sent.
 */
#include "support/scriptedftpserver.h"

#include <QTimer>

namespace qvn::test {

ScriptedFtpServer::ScriptedFtpServer()
{
    // Only the newest connection is the control connection: an older one is aborted and its unread
    // partial lines dropped.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            ++m_connections;
            if (m_ctl)
                m_ctl->abort();
            m_ctl = s;
            m_pending.clear();
            connect(s, &QTcpSocket::readyRead, this, &ScriptedFtpServer::onControlReadable);
            if (!greeting.isEmpty())
                s->write(greeting);
        }
    });
}

bool ScriptedFtpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void ScriptedFtpServer::reply(const QByteArray &raw)
{
    // m_ctl is a QPointer, so it is null before the first connection or once the socket is
    // destroyed, and the reply is then dropped.
    if (m_ctl)
        m_ctl->write(raw);
}

void ScriptedFtpServer::closeControl()
{
    if (m_ctl)
        m_ctl->disconnectFromHost();
}

void ScriptedFtpServer::onControlReadable()
{
    if (!m_ctl)
        return;
    m_pending += m_ctl->readAll();
    processPending();
}

void ScriptedFtpServer::processPending()
{
    // A partial line stays in m_pending until its LF arrives; while m_transferring is set,
    // complete lines also wait there until the 226 handler calls processPending again.
    for (qsizetype nl; !m_transferring && (nl = m_pending.indexOf('\n')) >= 0;) {
        QByteArray line = m_pending.left(nl);
        m_pending.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        handle(line);
    }
}

QByteArray ScriptedFtpServer::openPassive()
{
    // Every EPSV or PASV replaces the previous listener with a new one on an OS-chosen port,
    // returned as decimal text.
    m_dataServer.close();
    m_dataServer.listen(QHostAddress::LocalHost, 0);
    return QByteArray::number(m_dataServer.serverPort());
}

QTcpSocket *ScriptedFtpServer::takeData()
{
    // Blocks for up to 5 seconds; a null socket makes the callers answer 425.
    if (!m_dataServer.hasPendingConnections())
        m_dataServer.waitForNewConnection(5000);
    QTcpSocket *s = m_dataServer.nextPendingConnection();
    if (s)
        s->setParent(this);
    return s;
}

void ScriptedFtpServer::runRetr(QTcpSocket *data, const QByteArray &whole)
{
    // The REST offset is clamped and then cleared, so only the next RETR uses it: with 10 bytes,
    // REST 4 sends bytes 4 to 9 and REST 20 sends nothing.
    const QByteArray content = whole.mid(qMin<qint64>(m_rest, whole.size()));
    m_rest = 0;
    if (!early226) {
        const int delay = dataBefore150Ms;
        // With a delay, the data is already written and flushed before the 150 reply, which
        // follows after delay milliseconds.
        if (delay > 0) {
            data->write(content);
            data->flush();
        }
        auto announce = [this, data, content, delay] {
            reply("150 Opening data connection.\r\n");
            if (delay == 0)
                data->write(content);
            // The flag is set only in sequential mode, so by default commands keep being answered
            // during the transfer.
            m_transferring = sequential;
            // The 226 is sent only after the data connection has closed, optionally late226Ms
            // later; it clears m_transferring and resumes the waiting lines.
            connect(data, &QTcpSocket::disconnected, this, [this, data] {
                data->deleteLater();
                auto done = [this] {
                    reply("226 Transfer complete.\r\n");
                    m_transferring = false;
                    processPending();
                };
                if (late226Ms > 0)
                    QTimer::singleShot(late226Ms, this, done);
                else
                    done();
            });
            data->disconnectFromHost();
        };
        if (delay > 0)
            QTimer::singleShot(delay, this, announce);
        else
            announce();
        return;
    }
    // The final reply first; the data follows in pieces, the close last.
    reply("150 Opening data connection.\r\n226 Transfer complete.\r\n");
    const int pieces = 4;
    // step is the size divided by four and rounded up: 10 bytes give step 3, written as 3, 3, 3
    // and 1 bytes at 40, 80, 120 and 160 ms, with the close at 200 ms.
    const qsizetype step = (content.size() + pieces - 1) / pieces;
    for (int i = 0; i <= pieces; ++i) {
        QTimer::singleShot(40 * (i + 1), data, [data, content, step, i] {
            if (i < pieces)
                data->write(content.mid(i * step, step));
            else
                data->disconnectFromHost();
        });
    }
}

void ScriptedFtpServer::handle(const QByteArray &line)
{
    // A line is recorded before onCommand sees it, so lines that onCommand handles appear in
    // commands too.
    commands << QString::fromUtf8(line);
    const qsizetype blank = line.indexOf(' ');
    const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
    const QByteArray arg = blank < 0 ? QByteArray() : line.mid(blank + 1);
    // onCommand runs before any default reply, so it can replace every verb, including unknown
    // ones.
    if (onCommand && onCommand(verb, arg))
        return;
    if (verb == "USER") {
        reply("331 Password required.\r\n");
    } else if (verb == "PASS") {
        reply("230 Logged in.\r\n");
    } else if (verb == "TYPE") {
        reply("200 Type set.\r\n");
    } else if (verb == "SIZE") {
        // With no files map, SIZE reports the size of retrContent for any name.
        if (!files.isEmpty() && !files.contains(arg))
            reply("550 No such file.\r\n");
        else
            reply("213 " + QByteArray::number(files.isEmpty() ? retrContent.size() : files.value(arg).size()) + "\r\n");
    } else if (verb == "EPSV") {
        if (epsv)
            reply("229 Entering Extended Passive Mode (|||" + openPassive() + "|)\r\n");
        else
            reply("500 EPSV not understood.\r\n");
    } else if (verb == "PASV") {
        // The port is sent as high and low byte after pasvHost: port 50000 becomes 195,80, because
        // 195 × 256 + 80 = 50000.
        const quint16 p = quint16(openPassive().toUInt());
        reply("227 Entering Passive Mode (" + pasvHost + "," + QByteArray::number(p / 256) + ","
              + QByteArray::number(p % 256) + ").\r\n");
    } else if (verb == "REST") {
        m_rest = arg.toLongLong();
        reply("350 Restarting.\r\n");
    } else if (verb == "RETR") {
        if (!files.isEmpty() && !files.contains(arg))
            reply("550 No such file.\r\n");
        else if (QTcpSocket *data = takeData())
            runRetr(data, files.isEmpty() ? retrContent : files.value(arg));
        else
            reply("425 No data connection.\r\n");
    } else if (verb == "STOR") {
        QTcpSocket *data = takeData();
        if (!data) {
            reply("425 No data connection.\r\n");
            return;
        }
        // stored keeps only the latest upload: it is cleared here and grows until the client
        // closes the data connection, which triggers the 226.
        stored.clear();
        reply("150 Ok to send data.\r\n");
        connect(data, &QTcpSocket::readyRead, this, [this, data] { stored += data->readAll(); });
        connect(data, &QTcpSocket::disconnected, this, [this, data] {
            stored += data->readAll();
            reply("226 Transfer complete.\r\n");
            data->deleteLater();
        });
    } else if (verb == "NLST") {
        QTcpSocket *data = takeData();
        if (!data) {
            reply("425 No data connection.\r\n");
            return;
        }
        reply("150 Here comes the listing.\r\n");
        data->write(nlstContent);
        connect(data, &QTcpSocket::disconnected, this, [this, data] {
            reply("226 Directory send OK.\r\n");
            data->deleteLater();
        });
        // The listing is written and the connection closed at once; the 226 follows the close.
        data->disconnectFromHost();
    } else if (verb == "MKD") {
        reply("257 \"" + arg + "\" created.\r\n");
    } else if (verb == "NOOP") {
        reply("200 NOOP ok.\r\n");
    } else if (verb == "ABOR") {
        reply("225 No transfer to abort.\r\n");
    } else if (verb == "QUIT") {
        reply("221 Goodbye.\r\n");
        // disconnectFromHost lets the pending 221 be written before the connection closes.
        closeControl();
    } else {
        reply("500 Unknown command.\r\n");
    }
}

}  // namespace qvn::test
