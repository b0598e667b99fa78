#pragma once
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

namespace qvn::test {

// A scripted FTP server on QTcpServer (127.0.0.1, port 0) running in the test's own
// thread, so it answers whenever the code under test yields. It stands in for faults
// no real server can be made to show: replies of megabytes, garbage reply codes, a
// foreign address in a 227 reply, a 226 that comes before the data is sent. For
// everything else the tests use pyftpdlib.
//
// By default it behaves like a small correct server (USER, PASS, TYPE, SIZE, EPSV,
// PASV, REST, RETR, STOR, NLST, MKD, NOOP, ABOR, QUIT); onCommand may take over any
// command. Every command line received is recorded in `commands`.
class ScriptedFtpServer : public QObject
{
    Q_OBJECT
public:
    ScriptedFtpServer();
    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    QByteArray greeting = "220 scripted server ready\r\n";
    QByteArray retrContent;             // what RETR sends (from the REST offset on)
    // When not empty, the files SIZE and RETR serve by name instead (retrContent is not
    // used); a name not in it is answered 550.
    QMap<QByteArray, QByteArray> files;
    QByteArray pasvHost = "10,9,8,7";   // address part of the 227 reply; must never be used
    bool epsv = true;                   // false: EPSV is refused with 500
    bool early226 = false;              // RETR: 226 first, then the data in small delayed pieces
    // Reads no command while a RETR runs, as servers that handle one command at a time
    // do: commands a client sent ahead wait in the socket until the 226 has gone.
    // Otherwise (the default) every line is answered as it arrives, during a transfer too.
    bool sequential = false;
    int late226Ms = 0;                  // RETR: the 226 this long after the data connection's close
    int dataBefore150Ms = 0;            // RETR: the data at once, the 150 (and the close) this long after
    QByteArray nlstContent = "data/a.txt\r\ndata/B.TXT\r\n";

    QStringList commands;               // every line received, without its line end
    QByteArray stored;                  // what the last STOR received

    // Return true when the command was handled here.
    std::function<bool(const QByteArray &verb, const QByteArray &argument)> onCommand;

    void reply(const QByteArray &raw);  // writes raw bytes on the control connection
    void closeControl();
    int connectionCount() const { return m_connections; }

private:
    void onControlReadable();
    void processPending();
    void handle(const QByteArray &line);
    QByteArray openPassive();
    QTcpSocket *takeData();
    void runRetr(QTcpSocket *data, const QByteArray &whole);

    QTcpServer m_server;
    QTcpServer m_dataServer;
    QPointer<QTcpSocket> m_ctl;
    QByteArray m_pending;
    qint64 m_rest = 0;
    bool m_transferring = false;  // a RETR runs (sequential: the next lines wait)
    int m_connections = 0;
};

}  // namespace qvn::test
