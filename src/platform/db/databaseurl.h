#pragma once
#include <QList>
#include <QString>

#include <utility>

// How a database target is read: the one rule qvn.conf, qvn-admin and the engines share.
//
// A target is a database file path or a URL. A target that begins with a URL scheme and
// "://" is a URL, and the only URLs are PostgreSQL's, read as its client library reads them:
//   postgresql://[user@][host][:port]/dbname[?key=value&...]
// or the same with postgres:// (the scheme in any case). The host may be a name, an address
// in [..], or empty with the parameter host= naming the folder of a Unix socket. A URL
// never carries a password (the client library reads it from PGPASSFILE or ~/.pgpass, or
// from PGPASSWORD), names one database and one host. Any other target is a file path.
namespace qvn {

// True for a target that is a URL (scheme and "://"); false for a file path. A URL other
// than postgresql:// or postgres:// is still a URL: parseDatabaseUrl refuses it.
bool isDatabaseUrl(const QString &target);

// What a database URL names, or why it cannot be used.
struct DatabaseUrl
{
    enum class Problem {
        None,
        NotPostgres,   // another scheme, or not a URL at all
        Password,      // a password in the user part or a password= parameter
        SeveralHosts,  // host1,host2
        BadHost,       // the host and port cannot be read (detail: the text)
        NoDatabase,    // no database name after the host
        BadParameter,  // a parameter name other than lower-case letters and "_", or ";" in a value (detail: the name)
    };
    Problem problem = Problem::None;
    QString detail;

    QString user;
    QString host;  // a name, an address, or the folder of a Unix socket
    int port = -1;
    QString database;
    // Further parameters (sslmode=..., connect_timeout=...), decoded, in the order written.
    // host, port, user and dbname are not among them: they fill the fields above.
    QList<std::pair<QString, QString>> parameters;

    bool ok() const { return problem == Problem::None; }
};

// Reads a database URL by the rule above.
DatabaseUrl parseDatabaseUrl(const QString &url);

// The target as a message may show it: for a URL, a password in the user part and the
// value of every parameter whose name, percent-decoded, begins with "password" (in any
// case: "%70assword=..." included) are left out. A file path is shown as it is.
QString shownDatabaseTarget(const QString &target);

// Whether a connection to host (a name, an address, the folder of a Unix socket, or empty
// for the client library's own default) and hostaddr (an address that takes the place of
// the host's lookup, or empty) stays on this machine: a Unix socket, or TCP to
// "localhost", 127.0.0.1 or ::1 only. Every other TCP host needs the server's certificate
// checked before a password is sent.
bool staysOnThisMachine(const QString &host, const QString &hostaddr);

// The sslmode a connection to host and hostaddr uses when neither the URL nor PGSSLMODE
// names one: "verify-full" (TLS, the certificate checked against the root certificates
// of sslrootcert, PGSSLROOTCERT or ~/.postgresql/root.crt, and against the host's name)
// for a host that is not on this machine; empty (the client library's own default) for
// one that is.
QString defaultSslMode(const QString &host, const QString &hostaddr);

}  // namespace qvn
