/*
 * Chooses the run from the run mode's last digit and calls its handler from the handler table. A
 * handler that is not built in is reported in the log box and makes the result false. Before the
 * switch, modes whose digit is below 4 or is 7 first fetch a missing customer data file through an
 * update check of mode 10. That fetch's outcome is held in ok, so the selected handler still runs
 * when the fetch cannot.
 */
#include "startup/dispatch.h"

#include "base/runmode.h"
#include "base/text.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "lists/sites.h"
#include "window/d000f.h"

namespace qvn {

QString CustomerDataFilePath(const Installation &inst)
{
    return inst.AppPath + QStringLiteral("/") + CustomerDataName(inst.ProgramNo);
}

namespace {

void reportMissing(D000F &window, const char *name)
{
    window.AddLog(QStringLiteral("この実行モードの処理は組み込まれていません: ") + QString::fromLatin1(name) + kCrLf);
}

bool callUpdateCheck(Installation &inst, D000F &window, const RunHandlers &handlers, int mode)
{
    if (!handlers.UpdateCheck) {
        reportMissing(window, "UpdateCheck");
        return false;
    }
    handlers.UpdateCheck(inst, window, mode);
    return true;
}

bool call(Installation &inst, D000F &window, const std::function<void(Installation &, D000F &)> &handler,
          const char *name)
{
    if (!handler) {
        reportMissing(window, name);
        return false;
    }
    handler(inst, window);
    return true;
}

}  // namespace

bool Dispatch(Installation &inst, D000F &window, const RunHandlers &handlers)
{
    const int m = RunDigit(window.intRunmode);
    bool ok = true;
    // A digit of 0 also takes this branch: a missing customer data file still starts mode 10,
    // though the switch then starts no run.
    if ((m < 4 || m == 7) && !FileExists(CustomerDataFilePath(inst)))
        ok = callUpdateCheck(inst, window, handlers, 10);

    switch (m) {
    // The handler call comes before && ok, so it runs even after a failed mode-10 call, and the
    // result still reports that failure.
    case 1: return callUpdateCheck(inst, window, handlers, 1) && ok;
    case 7: return callUpdateCheck(inst, window, handlers, 7) && ok;
    case 2: return call(inst, window, handlers.InstallRun, "InstallRun") && ok;
    case 3: return call(inst, window, handlers.CollectRun, "CollectRun") && ok;
    default:
        // This test is given the whole run mode, not the digit m.
        if (IsPublishingRunMode(window.intRunmode))
            return call(inst, window, handlers.RunPublishing, "RunPublishing") && ok;
        return ok;  // 0 and negative values: no run
    }
}

}  // namespace qvn
