#pragma once
#include <QString>

namespace qvn {

struct FtpLink;

// Connects the window's FTP control to a site and logs in, waiting for the window's
// login flag. A session the control still holds is ended with QUIT first (waiting at
// most kQuitBeforeLoginSeconds for its end). 0: logged in, cancelled, or nothing to do
// (empty user and password); 1: the control reported an error, refused the call, or
// 600 seconds passed.
inline constexpr double kQuitBeforeLoginSeconds = 10;
qint16 FtpLogin(FtpLink &w, const QString &host, const QString &user, const QString &password);

// Sends QUIT and waits for the 221, an error, a cancel or the connection's end, at most
// kLogoutWaitSeconds (then the connection is dropped and the result is 0).
// 0: logged out, not connected, cancelled, or nothing to do; 1: the control reported
// an error. The host is not used.
inline constexpr double kLogoutWaitSeconds = 30;
qint16 FtpLogout(FtpLink &w, const QString &host, const QString &user, const QString &password);

}  // namespace qvn
