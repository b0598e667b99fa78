#pragma once
#include "platform/net/transferbounds.h"

#include <QString>

namespace qvn {

// Result numbers of a URL download: 0 on success, otherwise a negative number in the
// numbering the log lines have always shown for failed URL downloads.
namespace HttpErr {
inline constexpr qint32 CannotConnect = static_cast<qint32>(0x800C0004);
inline constexpr qint32 NotFound = static_cast<qint32>(0x800C0005);
inline constexpr qint32 DownloadFailure = static_cast<qint32>(0x800C0008);
inline constexpr qint32 Timeout = static_cast<qint32>(0x800C000B);
inline constexpr qint32 Aborted = static_cast<qint32>(0x80004004);
inline constexpr qint32 WriteFault = static_cast<qint32>(0x8007001D);
inline constexpr qint32 SecurityProblem = static_cast<qint32>(0x800C000E);  // HTTPS: the certificate did not verify
}  // namespace HttpErr

// Downloads url to localPath, always from the network (no cache is consulted or kept).
// The connection goes to defaultPort (qvn.conf's [ports] http) unless the URL names one.
// The file is written beside its target and renamed into place only when complete, so
// a failure never leaves a partial file (an older file of that name is left untouched).
// Waits by yielding to the event loop; gives up when no data has come for
// idleTimeoutMs, or at once when *cancel becomes non-zero. bounds: a body longer than
// bounds.maxBytes (announced or sent) fails with DownloadFailure as soon as that is
// known; a transfer below bounds.minimumRate for a whole window fails with Timeout.
// An https URL is fetched over TLS, the server's certificate chain and host name
// verified against the system's store and the certificates of caFile (a PEM file; empty:
// none); a failed verification or handshake gives SecurityProblem and nothing is fetched.
// defaultPort then replaces 443 instead of 80.
qint32 URLDownloadToFile(const QString &url, const QString &localPath, const qint16 *cancel = nullptr,
                         int idleTimeoutMs = 60000, quint16 defaultPort = 80, const TransferBounds &bounds = {},
                         const QString &caFile = QString());

}  // namespace qvn
