#pragma once
#include <QString>
#include <functional>

namespace qvn {

class D000F;
struct Installation;

// The run handlers the dispatch calls, one per run. A run whose handler is missing is
// reported in the log box.
struct RunHandlers
{
    std::function<void(Installation &, D000F &, int mode)> UpdateCheck;  // mode 1, 7 or 10
    std::function<void(Installation &, D000F &)> InstallRun;
    std::function<void(Installation &, D000F &)> CollectRun;
    std::function<void(Installation &, D000F &)> RunPublishing;
};

// The run handlers built into the program. Start-up reads this one table; the runs know
// nothing of it.
RunHandlers BuiltInRunHandlers();

// The customer data file of an installation: AppPath/qvp######.dat, in lower case.
QString CustomerDataFilePath(const Installation &inst);

// The run-mode dispatch: fetches a missing customer data file first (modes whose last
// digit is below 4 or is 7), then calls the one handler the last digit selects.
// Returns false when a handler it had to call is not built in (reported in the log box).
bool Dispatch(Installation &inst, D000F &window, const RunHandlers &handlers);

}  // namespace qvn
