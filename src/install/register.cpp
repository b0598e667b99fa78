/*
 * Fills the dispatch table's InstallRun slot with a lambda that forwards the window to InstallRun.
 */
#include "install/register.h"

#include "install/installrun.h"
#include "startup/dispatch.h"

namespace qvn {

void RegisterInstallRun(RunHandlers &handlers)
{
    handlers.InstallRun = [](D000F &window) { InstallRun(window); };
}

}  // namespace qvn
