#include "startup/dispatch.h"

#include "update/updatecheck.h"

namespace qvn {

RunHandlers BuiltInRunHandlers()
{
    RunHandlers h;
    h.UpdateCheck = [](D000F &window, int mode) { UpdateCheck(window, mode); };
    return h;
}

}  // namespace qvn
