#pragma once
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace qvn {

class D000F;
struct QvnConfig;

// Creates the view (window or console) of the transfer window; it lives until the end.
using ViewFactory = std::function<std::unique_ptr<QObject>(D000F &)>;

// Exit statuses of the process.
namespace ExitCode {
inline constexpr int RunReturned = 0;     // a run handler (or no run) has returned
inline constexpr int Refused = 1;         // second instance, empty command line, no qvsys.mdw
inline constexpr int BadInput = 2;        // a command line, qv.ini or qvn.conf that cannot be read
inline constexpr int RunFailed = 3;       // the run ended on an error it could not handle
// The run went to its end but failed at its task: an installation or upload that ended
// "DL中断"/"UL中断", an update check (run modes 1 and 7) that stored result 2, 3, 4 or 5.
// A run the user cancelled and a stop flag on the site are not failures.
inline constexpr int RunEndedFailed = 4;
inline constexpr int Interrupted = 130;   // the window was closed or a second interrupt came
}  // namespace ExitCode

// The start-up: refuses a second instance and an empty command line, reads qv.ini, checks
// the workgroup file, reads the per-user setting, fills the installation's state (with
// the configuration of qvn.conf), sets up the database workspace, creates
// the transfer window, reads the run mode, shows the view and runs the dispatch inside the
// event loop. Needs an application object. Returns the process's exit status.
int QvnMain(const QvnConfig &config, const QString &appPath, const QStringList &arguments,
            const ViewFactory &makeView);

}  // namespace qvn
