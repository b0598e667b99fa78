#include "startup/dispatch.h"

#include "install/register.h"
#include "update/updatecheck.h"

namespace qvn {

RunHandlers BuiltInRunHandlers()
{
    RunHandlers h;
    h.UpdateCheck = [](D000F &window, int mode) { UpdateCheck(window, mode); };
    RegisterInstallRun(h);
    return h;
}

}  // namespace qvn
