#pragma once
#include <QtGlobal>

namespace qvn {

class D000F;
struct Installation;

// The result code of an update check. Its number is what the check stores in the
// settings store ("mainte"/"dload"), where start-up reads it for the exit status.
enum class CheckResult : qint16 {
    Done = 1,              // the list or the data file was fetched and put in place
    LoginRefused = 2,      // no rental host let the check log in
    DownloadFailed = 3,    // a fetch, a referenced list or the list's finish failed
    LineTooSlow = 4,       // the line's speed is below the minimum
    SpeedCheckFailed = 5,  // the line's speed could not be measured
    StopFlag = 6,          // a stop flag on the site (allteishi.txt, or teishi.txt of a referenced list)
    UpdaterFetched = 9,    // a newer updater program was fetched instead
};

// The update check of run modes 1 and 7 and of the internal mode 10 (the fetch of a
// missing customer data file before another run). Finds a reachable rental host whose
// line passes the speed check, fetches a newer updater when one is published, uploads
// the environment report, follows the mainte.txt redirection, then fetches the new list
// (mode 1: merged, verified, stamped and put in place of the current list) or the
// customer data file (modes 7 and 10). Ends with the download log and, except in mode
// 10, the check result code (CheckResult) in the settings store ("mainte"/"dload").
void UpdateCheck(Installation &inst, D000F &window, int mode);

}  // namespace qvn
