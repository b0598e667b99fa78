/*
 * Builds the verifying client TLS configuration, maps the configuration's security fields to
 * TlsSettings, and joins verification errors into one text.
 */
#include "platform/net/tls.h"

#include "platform/config/config.h"

#include <QSslCertificate>
#include <QStringList>

namespace qvn {

TlsSettings FtpTlsSettings(const QvnConfig &config)
{
    return {config.ftpsRequired, config.caFile};
}

QSslConfiguration ClientTlsConfiguration(const QString &caFile)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    c.setProtocol(QSsl::SecureProtocols);
    if (!caFile.isEmpty()) {
        // The system's store explicitly: once a list is set, nothing else is looked up.
        QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates();
        trusted += QSslCertificate::fromPath(caFile, QSsl::Pem);
        c.setCaCertificates(trusted);
    }
    // With session persistence on, a copy of this configuration can offer the earlier session for
    // resumption.
    c.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    return c;
}

QString TlsErrorsText(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &e : errors) {
        // Duplicates are dropped, so several certificates failing for the same reason give that
        // reason once.
        if (!texts.contains(e.errorString()))
            texts << e.errorString();
    }
    return texts.join(QStringLiteral("; "));
}

}  // namespace qvn
