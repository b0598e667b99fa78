#pragma once
#include <QString>
#include <QStringList>

namespace qvn {

class D000F;
struct Installation;

// The follow-up program's and the restart program's paths and arguments, built from the
// setup path (settings "setup"/"path") and the program folder.
struct CompletionCommands
{
    QString followUpProgram;      // <setup>/sys/qvD.EXE
    QStringList followUpArguments;  // "-2", <program folder minus its last four characters>/DLOAD/
    QString restartProgram;       // <setup>/sys/qv.EXE
    QStringList restartArguments;   // "Mainte"
};
CompletionCommands BuildCompletionCommands(const QString &setupPath, const QString &appPath);

// What a successful installation run does last, chosen by the settings value
// "mainte"/"mainte.flg" (default "0100"): third digit 1 starts the follow-up program;
// third digit 0 with fourth digit 0 asks whether to restart the application; third
// digit 0 with fourth digit 1 counts down 30 seconds (cancel stops it) and then runs the
// configured shutdown command. Any other value does nothing.
void CompleteInstallation(const Installation &inst, D000F &window);

// The 30-second countdown of the automatic shutdown. Returns true when it ran to its
// end, false when the user cancelled.
bool ShutdownCountdown(D000F &window);

}  // namespace qvn
