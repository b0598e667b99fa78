/*
 * Checks files fetched over the logged-in FTP session against a detached signature fetched next to
 * them. FtpFetchedFileVerified fetches the signature, and FetchedSignatureVerifies verifies it
 * with the configured keys, deletes the signature file and logs any failure.
 */
#include "lists/signedfetch.h"

#include "ftp/transfer.h"
#include "platform/crypto/signature.h"
#include "lists/fetchbounds.h"
#include "lists/updatetexts.h"
#include "window/d000f.h"

#include <QFile>

namespace qvn {

bool FetchedSignatureVerifies(const QList<QByteArray> &keys, LogBox &log, const QString &path, const QString &signaturePath)
{
    const SignatureCheck r = VerifyFileSignature(keys, path, signaturePath);
    // The signature file is removed before the result is examined, so it never stays beside the
    // fetched file.
    QFile::remove(signaturePath);
    if (r == SignatureCheck::Good)
        return true;
    log.AddLog(updatetext::UnverifiedSignatureLine(path, r));
    return false;
}

bool FtpFetchedFileVerified(const QList<QByteArray> &keys, D000F &w, const QString &remotePath, const QString &localPath)
{
    if (keys.isEmpty())
        return true;
    const QString signature = localPath + kSignatureSuffix;
    // A signature left over from an earlier run is deleted first, so only a signature fetched now
    // can verify.
    QFile::remove(signature);
    qint64 size = 0;
    qint32 timeout = 0;
    // Host, user and password are not used by the retrieve: the session is logged in.
    if (RetrieveFile(w, QString(), QString(), QString(), remotePath + kSignatureSuffix, signature, size, timeout,
                     FetchBounds(kSignatureFetchMax))
        != 0)
        QFile::remove(signature);
    // A failed fetch has already removed any partial signature, so this check runs without a
    // signature file.
    return FetchedSignatureVerifies(keys, w, localPath, signature);
}

}  // namespace qvn
