#pragma once

namespace qvn {

struct RunHandlers;

// Puts the installation run (run mode 2) into the dispatch table.
void RegisterInstallRun(RunHandlers &handlers);

}  // namespace qvn
