#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qvn {

// The port's own settings, read from qvn.conf in the program folder (UTF-8 INI, every
// key optional). Host texts are compared and logged exactly as written; the ports only
// decide where connections go.
struct QvnConfig
{
    enum class UiMode { Auto, Window, Console };
    // The view a word names ("auto", "window", "console", in any case); nullopt for any other.
    static std::optional<UiMode> parseUiMode(const QString &word);

    QString host[3];                       // [sites] host0..host2
    // A site's own login, set by the maker in place of the built-in one: [sites] userN
    // with the password from the file password_fileN (owner-only rights) or from the
    // environment variable QVN_SITEN_PASSWORD, never from qvn.conf itself. An empty user
    // means the site keeps its built-in login.
    struct ConfiguredLogin
    {
        QString user;
        QString password;
        bool isSet() const { return !user.isEmpty(); }
    };
    ConfiguredLogin siteLogin[3];
    // The environment variable that may hold site index's password.
    static QString sitePasswordVariable(int index) { return QStringLiteral("QVN_SITE%1_PASSWORD").arg(index); }
    quint16 ftpPort = 21;                  // [ports] ftp
    quint16 httpPort = 80;                 // [ports] http
    quint8 keyA = 0x5A;                    // [scramble] key_a, the fixed unscrambling key byte
    QString inhouseServer;                 // [inhouse] server
    QString codePage = QStringLiteral("CP932");  // [text] codepage
    UiMode uiMode = UiMode::Auto;          // [ui] mode
    QString shutdownCommand = QStringLiteral("systemctl poweroff");  // [system] shutdown_command
    // [security] updater_key: the maker's Ed25519 public keys (32 raw bytes each; the file
    // holds their base64, separated by commas; any one may sign). When set, every update
    // check first accepts the signed manifest, and nothing fetched is kept unless the
    // manifest names it with its size and digest. Empty: no signatures are asked for.
    QList<QByteArray> updaterKeys;
    // [transfer] connections: how many files the installation run fetches at once, each
    // over its own login (1..kMaxConnections; 1 fetches one file after the other).
    int connections = 1;
    static constexpr int kMaxConnections = 16;
    // [transfer] pipelining: on (the default) or off. On, a login sends the next file's
    // first commands with the current file's RETR where its server answers in order
    // (FtpControl::NextRetrieve); off, every command waits for the reply before it.
    bool pipelining = true;
    // [inhouse] update_info_db and master_db: where the in-house databases are, each a
    // database file (a relative path is taken from the program folder) or a PostgreSQL URL,
    // by the rule of platform/db/databaseurl.h (isDatabaseUrl tells them apart). Empty: the
    // files on the in-house share under [inhouse] server, as the runs place them.
    QString updateInfoDb;
    QString masterDb;
    // [security] ftps: off (plain FTP, the default) or required (explicit TLS on the control
    // and data connections of every FTP login; a server or certificate that does not allow
    // it fails the login, never falls back to plain FTP).
    bool ftpsRequired = false;
    // [security] ca_file: a PEM file of certificates trusted beside the system's store for
    // FTPS and HTTPS. Empty: the system's store only.
    QString caFile;
    // [http] scheme: http (the default) or https for the update check's HTTP fetches. With
    // https and no [ports] http, the port is 443.
    bool https = false;

    // Reads the file; a missing file gives the defaults. On a malformed file or value
    // returns nullopt and puts a message naming the key and the value into *error.
    static std::optional<QvnConfig> load(const QString &path, QString *error);
};

}  // namespace qvn
