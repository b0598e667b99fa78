#pragma once

namespace qvn {

class D000F;
struct Installation;

// The update check of run modes 1 and 7 and of the internal mode 10 (the fetch of a
// missing customer data file before another run). Finds a reachable rental host whose
// line passes the speed check, fetches a newer updater when one is published, uploads
// the environment report, follows the mainte.txt redirection, then fetches the new list
// (mode 1: merged, verified, stamped and put in place of the current list) or the
// customer data file (modes 7 and 10). Ends with the download log and, except in mode
// 10, the check result code in the settings store ("mainte"/"dload"):
// 1 done, 2 login refused, 3 download failed, 4 line too slow, 5 speed check failed,
// 6 stop flag, 9 a newer updater was fetched.
void UpdateCheck(Installation &inst, D000F &window, int mode);

}  // namespace qvn
