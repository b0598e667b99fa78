#pragma once
#include <QString>

namespace qvn {

struct FtpLink;

// Creates every folder along remotePath (in lower case): for each "/" the text before
// it. A refused MKD (the folder exists) is expected and leaves no error behind. true
// only when something unexpected stopped it: the call was refused, the connection
// failed, or no answer came within kMkdWaitSeconds.
bool MakeRemoteFolders(FtpLink &w, const QString &remotePath);
inline constexpr double kMkdWaitSeconds = 30;

// Lists folder + "*." + the last three characters of fileName (blocking, at most 10
// seconds) and returns the first entry that contains folder + fileName, compared
// without regard to case; the empty text when none does or the listing failed.
QString FindRemoteFile(FtpLink &w, const QString &folder, const QString &fileName);

}  // namespace qvn
