/*
 * Builds the handler table that Dispatch reads. Each entry is a lambda forwarding to its run's
 * function, so start-up reaches the runs only through this table.
 */
#include "startup/dispatch.h"

#include "collect/collectrun.h"
#include "install/installrun.h"
#include "publish/publishrun.h"
#include "update/updatecheck.h"

namespace qvn {

RunHandlers BuiltInRunHandlers()
{
    RunHandlers h;
    h.UpdateCheck = [](Installation &inst, D000F &window, int mode) { UpdateCheck(inst, window, mode); };
    h.InstallRun = [](Installation &inst, D000F &window) { InstallRun(inst, window); };
    h.RunPublishing = [](Installation &inst, D000F &window) { RunPublishing(inst, window); };
    h.CollectRun = [](Installation &inst, D000F &window) { CollectRun(inst, window); };
    return h;
}

}  // namespace qvn
