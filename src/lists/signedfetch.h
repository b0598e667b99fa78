#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

namespace qvn {

class D000F;
class LogBox;

// Checks a fetched file against the signature fetched beside it (signaturePath) with the
// configured key. The signature file is removed either way; a failure is logged with the
// file's name and the reason, and the caller deletes the file unused.
bool FetchedSignatureVerifies(const QList<QByteArray> &keys, LogBox &log, const QString &path, const QString &signaturePath);

// With a key (qvn.conf's updater_key) a file fetched over the logged-in FTP session counts
// only when remotePath + ".sig", fetched beside localPath over the same session, verifies;
// without a key every fetched file counts.
bool FtpFetchedFileVerified(const QList<QByteArray> &keys, D000F &w, const QString &remotePath, const QString &localPath);

}  // namespace qvn
