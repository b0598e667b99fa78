#pragma once
#include <QString>
#include <functional>

namespace qvn {

class D000F;

// The run handlers the dispatch calls. Each subsystem registers its handler here; a
// mode whose handler is missing is reported in the log box.
struct RunHandlers
{
    std::function<void(D000F &, int mode)> UpdateCheck;  // mode 1, 7 or 10
    std::function<void(D000F &)> InstallRun;
    std::function<void(D000F &)> CollectRun;
    std::function<void(D000F &)> RunPublishing;
};

// The table the program runs with (the built-in handlers unless a test replaces them).
RunHandlers &runHandlers();

// The run handlers built into the program.
RunHandlers BuiltInRunHandlers();

// The customer data file of this installation: AppPath/qvp######.dat, in lower case.
QString CustomerDataFilePath();

// The run-mode dispatch: fetches a missing customer data file first (modes whose last
// digit is below 4 or is 7), then calls the one handler the last digit selects.
// Returns false when a handler it had to call is not built in (reported in the log box).
bool Dispatch(D000F &window, const RunHandlers &handlers);

}  // namespace qvn
