#pragma once
#include <QString>
#include <QStringList>

namespace qvn {

struct FtpLink;

// Creates every folder along remotePath (in lower case): for each "/" the text before
// it. A refused MKD (the folder exists) is expected and leaves no error behind. Returns
// true when every folder was asked for and answered (an empty path names none); false
// when something unexpected stopped it: the call was refused, the connection failed,
// or no answer came within kMkdWaitSeconds.
[[nodiscard]] bool MakeRemoteFolders(FtpLink &w, const QString &remotePath);
inline constexpr double kMkdWaitSeconds = 30;

// The names in a remote folder ("data/", or empty for the login folder) that match
// namePattern ("*.mdb": "*" and "?" as the platform's wildcards, without regard to
// case). Asks for folder + namePattern first and returns its entries as the server
// listed them. Servers differ in what a name list does with a pattern: some refuse it
// (or a file path) and list only folders, some list nothing for it. When the pattern
// is refused or lists nothing, the folder itself is listed and its names are matched
// here, each returned as folder + name (the part of an entry after its last "/").
// Every listing blocks at most timeoutMs; a listing that timed out is not repeated.
// The error flag a refused listing raised is cleared.
QStringList ListRemoteNames(FtpLink &w, const QString &folder, const QString &namePattern, int timeoutMs);

// Lists folder + "*." + the last three characters of fileName (ListRemoteNames, at
// most 10 seconds a listing) and returns the first entry that contains folder +
// fileName, compared without regard to case; the empty text when none does or the
// listing failed.
QString FindRemoteFile(FtpLink &w, const QString &folder, const QString &fileName);

}  // namespace qvn
