#pragma once
#include "base/runerror.h"

namespace qvn {

class D000F;
struct Installation;

// After a successful installation: sends the customer's two copies of its list database
// to rental host 1 (site index set to 1): Dload/######.mdb as "www/dload_######.mdb"
// and the base folder's ######.mdb as "www/qv_######.mdb"; a missing copy is skipped.
// First logs in and checks the line (stop flag and speed against the minimum speed
// setting); a failed check shows its message box and raises EndProgram (no internet,
// the all-stop flag, a line too slow); callers that own records (the installation
// run's download log) write them before letting it pass. Upload
// failures and size differences only go into the log box ("UL終了 " / "UL中断: ..."),
// which is then appended to the download log of the program folder.
void UploadListCopies(Installation &inst, D000F &window);

}  // namespace qvn
