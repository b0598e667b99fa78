#pragma once
#include "common/localtarget.h"

#include <QString>

namespace qvn {

class D000F;
struct Installation;

// Run mode 2: installs the pending files of the current list database
// (setup path/Dload/######.mdb). Asks once whether download information may be sent,
// reads the data redirections of mainte.txt, records the start and end events, then
// walks T000: every row whose I000 is 1 or 3 and whose I001 is 0 or 1 is fetched over
// FTP (up to five attempts, each checked against L001) or copied from a LAN folder,
// and its outcome is written back into the row. Rows whose M014 begins with "\" are
// marked complete without a transfer. The log box goes to the day's download log;
// when every pending file is in place, the list copies are uploaded (if agreed) and
// the completion steps run.
//
// A file being replaced is set aside until its new copy has passed the size check, so
// a failed or cancelled row leaves the previously installed copy in place. A row whose
// local sub-folder or file name would lead outside the download folder, or that names
// one of the program's own files there (the list, its journal, mainte.txt, a download
// log), is refused.
//
// With updater keys (qvn.conf [security] updater_key) the manifest the last update check
// kept in the download folder is read and verified once at the start; every file fetched
// or copied is digested as it arrives and kept only when its size and SHA-256 are those
// of the entry of the row's listed path (RowSitePath), wherever a redirection fetched it
// from. Other bytes are a failed attempt like a short file; a row without an entry, or
// any row when no kept manifest verifies, fails without a transfer.
// Database and settings errors are not caught (they end the run).
void InstallRun(Installation &inst, D000F &window);

// A LAN row's remote root + sub-folder + file name as a local path: "\" becomes "/",
// so a leading "\" names the file system's root.
QString LanSourcePath(const QString &remoteFolder, const QString &fileName);

// True when a LAN row's source file, root + sub-folder (M012) + file name (M013), lies
// below the row's LAN root: the sub-folder (a leading separator only joins it to the
// root) and the file name follow the rules of IsSafeLocalTarget, and an existing source
// reached through symbolic links still resolves to a place below the resolved root. An
// empty root has nothing below it.
bool IsSafeLanSource(const QString &root, const QString &subFolder, const QString &fileName);

// The caption of lblFileName while a file is handled: name, index of total and the
// remaining time estimated from the remaining bytes and the speed (bytes a second).
QString FileNameCaption(const QString &fileName, int index, int total, double remainingBytes, qint32 speed);

}  // namespace qvn
