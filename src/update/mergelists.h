#pragma once
#include "update/updatecheck.h"

#include <QString>

namespace qvn {

class D000F;
struct Installation;
struct Manifest;

// Follows the reference rows (M013 "list.txt") of a freshly fetched list: for each one
// logs in to the site its M010 names, honours the folder's stop flag "teishi.txt",
// downloads the referenced list of this program number into folder & n & ".mdb", and
// logs out. The reference rows are then deleted from the new list; when every
// reference went well (resultCode Done) the rows of the downloaded lists are appended with
// L000 numbers after the new list's largest. Downloaded copies are always deleted.
// resultCode is left alone when there are no reference rows; otherwise it becomes Done,
// or DownloadFailed (login, logout or download failure) or StopFlag. A referenced list
// missing on its site (-550) is skipped with its log line. With a manifest (signed
// delivery), a referenced list is kept only when the manifest names its site path with
// the bytes that arrived; otherwise it fails as a download does.
void MergeReferencedLists(const Installation &inst, D000F &window, const QString &folder, const QString &listName,
                          CheckResult &resultCode, const Manifest *manifest = nullptr);

}  // namespace qvn
