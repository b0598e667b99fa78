#pragma once
#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

namespace qvn {

struct QvnConfig;

// How connections to the update sites are secured: FTP over explicit TLS when required,
// certificates checked against the system's store and, when named, one more CA file.
struct TlsSettings
{
    bool required = false;  // FTP logins insist on TLS (AUTH TLS, PBSZ 0, PROT P)
    QString caFile;         // PEM certificates trusted beside the system's store; empty: none
};

// The FTP part of qvn.conf ([security] ftps and ca_file).
TlsSettings FtpTlsSettings(const QvnConfig &config);

// A client configuration that verifies the peer's certificate chain and name: the
// system's certificates plus those of caFile. Sessions are kept, so that a later
// connection can resume the session of the one whose configuration it copies.
QSslConfiguration ClientTlsConfiguration(const QString &caFile);

// The reasons of a failed verification as one short text ("; " between them).
QString TlsErrorsText(const QList<QSslError> &errors);

}  // namespace qvn
