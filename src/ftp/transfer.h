#pragma once
#include "platform/net/transferbounds.h"

#include <QString>

namespace qvn {

class D000F;

// Turns a failing reply text into a result: minus the number before the first blank
// ("550 No such file" gives -550, "11105 Connection lost" gives -11105), or -2 when
// the text has no blank or the part before it is not a number.
qint32 ReplyToResult(const QString &reply);

// Downloads remotePath into localPath over the logged-in connection, resuming at
// 0.8 x size (size in: bytes believed present; out: the local file's size for
// results 0 and -1, else 0). timeoutSeconds above 0 bounds the wait. Result: 0 done
// (or own time-out), -1 cancelled, negative a failing reply or error event, positive
// the control refused the call (11102 after 20 attempts). Host, user and password are
// not used.
qint16 RetrieveFile(D000F &w, const QString &host, const QString &user, const QString &password,
                    const QString &remotePath, const QString &localPath, qint32 &size, qint32 &timeoutSeconds);

// The same with the local size as a 64-bit number (files of 2 GiB and more) and with
// limits: a transfer that brings more than bounds.maxBytes ends with -FtpErr::TooLarge
// (the local file then holds maxBytes + 1 bytes and size tells so); one that falls below
// bounds.minimumRate for a whole window is aborted and ends with -FtpErr::TooSlow, with a
// log line that says so. In both cases size is the local file's size. bounds.resumeFrom, when
// 0 or more, replaces the 0.8 x size rule: the transfer continues the local file from there.
qint16 RetrieveFile(D000F &w, const QString &host, const QString &user, const QString &password,
                    const QString &remotePath, const QString &localPath, qint64 &size, qint32 &timeoutSeconds,
                    const TransferBounds &bounds);

// Uploads localPath to remotePath (sent in lower case) and asks the server for the
// stored size (size out: the SIZE reply's value, else 0). Result: 0 done, -1
// cancelled, negative a failing reply or error event, positive the control refused
// the call. Host, user and password are not used.
qint16 StoreFile(D000F &w, const QString &host, const QString &user, const QString &password,
                 const QString &localPath, const QString &remotePath, qint32 &size);

}  // namespace qvn
