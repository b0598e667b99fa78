#include "install/installrun.h"
#include "startup/dispatch.h"
#include "update/updatecheck.h"

namespace qvn {

RunHandlers BuiltInRunHandlers()
{
    RunHandlers h;
    h.UpdateCheck = [](Installation &inst, D000F &window, int mode) { UpdateCheck(inst, window, mode); };
    h.InstallRun = [](Installation &inst, D000F &window) { InstallRun(inst, window); };
    return h;
}

}  // namespace qvn
