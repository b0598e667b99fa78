/*
 * Runs the last step of a successful installation. It reads the settings flag, builds the
 * follow-up and restart commands from the setup path and the program folder, and then starts the
 * follow-up program, asks whether to restart, or counts down before shutting down. The countdown
 * hides the window's progress labels, shows the shutdown notice and yields to the event loop each
 * round, so that a cancel press can be seen.
 */
#include "install/completion.h"

#include "base/elapsed.h"
#include "base/rounding.h"
#include "common/installation.h"
#include "install/installtexts.h"
#include "platform/os/clock.h"
#include "platform/os/dialogs.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/settingsstore.h"
#include "platform/os/yield.h"
#include "window/d000f.h"

#include <cmath>

namespace qvn {

CompletionCommands BuildCompletionCommands(const QString &setupPath, const QString &appPath)
{
    const QString setup = nativePath(setupPath);
    CompletionCommands c;
    c.followUpProgram = setup + QStringLiteral("/sys/") + QStringLiteral("qv") + QStringLiteral("D.EXE");
    // The program lives in a three-letter folder under the application's folder: dropping
    // the last four characters of its folder gives the application's folder.
    c.followUpArguments = {QStringLiteral("-2"), appPath.left(qMax<qsizetype>(0, appPath.size() - 4))
                                                     + QStringLiteral("/DLOAD/")};
    c.restartProgram = setup + QStringLiteral("/sys/") + QStringLiteral("qv") + QStringLiteral(".EXE");
    c.restartArguments = {QStringLiteral("Mainte")};
    return c;
}

bool ShutdownCountdown(D000F &window)
{
    dialogs().Beep();
    for (UiLabel *label : {&window.Label9, &window.lblCount, &window.Label2, &window.lblPercent, &window.Label8,
                           &window.lblRate, &window.Label4, &window.lblStart})
        label->setVisible(false);
    window.lblFileName.setForeColor(0xFF0000);
    window.lblFileName.setCaption(
        installtext::kShutdownNotice);

    // The start time is taken once; every later reading is measured against it.
    const double t0 = roundHalfEven(SecondsSinceMidnight());
    // The countdown keeps counting across midnight instead of never ending.
    auto elapsed = [t0] { return ElapsedBetween(t0, SecondsSinceMidnight()).seconds; };
    for (;;) {
        if (elapsed() >= 30)
            break;
        yieldToEventLoop();
        // Shows whole seconds left: after 12.4 elapsed seconds, 30 - floor(12.4) gives 18.
        window.lblTime.setCaption(QString::number(30 - static_cast<qint64>(std::floor(elapsed()))));
        // Cancel is checked after the yield, because a press can only register while the event
        // loop runs.
        if (window.intCancel)
            break;
    }
    // A cancel set before the countdown starts also gives false, after a single round.
    return !window.intCancel;
}

void CompleteInstallation(const Installation &inst, D000F &window)
{
    const QString flg = GetSetting(inst.SettingsApp(), QStringLiteral("mainte"), QStringLiteral("mainte.flg"),
                                   QStringLiteral("0100"));
    if (flg.size() < 4)
        return;  // no third and fourth digit: nothing to do
    const QChar third = flg[2];
    const QChar fourth = flg[3];
    const QString setup = GetSetting(inst.SettingsApp(), QStringLiteral("setup"), QStringLiteral("path"));
    const CompletionCommands commands = BuildCompletionCommands(setup, inst.AppPath);

    // With the default "0100", the third and fourth digits are both '0', so the restart question
    // is asked.
    if (third == u'1') {
        StartProgram(commands.followUpProgram, commands.followUpArguments);
    } else if (third == u'0' && fourth == u'0') {
        dialogs().Beep();
        const auto answer = dialogs().MsgBox(installtext::kRestartQuestion, installtext::kTitle, Dialogs::Icon::None, Dialogs::Buttons::YesNo,
                                             Dialogs::Answer::Yes);
        if (answer == Dialogs::Answer::Yes)
            StartProgram(commands.restartProgram, commands.restartArguments);
    } else if (third == u'0' && fourth == u'1') {
        // The shutdown command runs only when the countdown was not cancelled.
        if (ShutdownCountdown(window))
            RunShutdownCommand(inst.config.shutdownCommand);
    }
}

}  // namespace qvn
