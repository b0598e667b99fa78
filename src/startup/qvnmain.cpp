#include "startup/qvnmain.h"

#include "base/rounding.h"
#include "base/runmode.h"
#include "base/text.h"
#include "base/version.h"
#include "common/downloadlog.h"
#include "common/installation.h"
#include "common/localfiles.h"
#include "platform/os/codepage.h"
#include "platform/os/dialogs.h"
#include "platform/net/ftpfactory.h"
#include "platform/os/process.h"
#include "base/runerror.h"
#include "platform/os/settingsstore.h"
#include "startup/dispatch.h"
#include "startup/settingsfile.h"
#include "lists/listschema.h"
#include "lists/sites.h"
#include "update/updatecheck.h"
#include "window/d000f.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace qvn {
namespace {

const QString kTitle = QStringLiteral("確認");

void errorBox(const QString &text, Dialogs::Icon icon = Dialogs::Icon::Error)
{
    dialogs().Beep();
    dialogs().MsgBox(text, kTitle, icon, Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
}

// Reads qv.ini when it exists. Returns false (after telling the user) when it cannot be
// read or holds a program number that is not a whole number.
bool readSettingsFile(Installation &inst)
{
    const QString path = inst.AppPath + QStringLiteral("/qv.ini");
    if (!FileExists(path))
        return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        errorBox(QStringLiteral("qv.ini を読めません: ") + path + QStringLiteral(" (") + f.errorString()
                 + QStringLiteral(")"));
        return false;
    }
    const auto text = decodeAnsi(f.readAll());
    if (!text) {
        errorBox(QStringLiteral("qv.ini を読めません: 文字コード ") + ansiCodePage()
                 + QStringLiteral(" として正しくない内容があります: ") + path);
        return false;
    }
    SettingsFileValues values;
    QString error;
    const bool ok = ApplySettingsItems(SplitSettingsItems(*text), values,
                                       [](const QString &key) { WarnBox(UnknownSettingsKeyMessage(key)); }, &error);
    if (!ok) {
        errorBox(error + QStringLiteral(" (") + path + QStringLiteral(")"));  // names the file, as the key
        return false;
    }
    inst.ProgramNoText = values.programNoText;
    inst.ProgramNo = values.programNo;
    inst.KeyByteText = values.keyByteText;
    inst.RegPrefix = values.regPrefix;
    return true;
}

// A run that ended on an error still leaves its log box in the day's download log, so the
// reason can be read afterwards; a log that cannot be written either is only reported.
void recordFailedRun(const Installation &inst, D000F &window)
{
    try {
        WriteDownloadLog(window.txtLog(), LocalDownloadFolder(inst));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

// Whether a run that returned failed at its task, from what it stored: transfers that
// ended interrupted (an installation or upload whose outcome line reads "DL中断"/"UL中断"),
// or the result code an update check of run mode 1 or 7 stores. A user's cancel is the
// user's choice, not a failure; the stop flag (result 6) and a newer updater (9) are not
// failures either.
bool runFailedItsTask(const Installation &inst, const D000F &window)
{
    if (window.intCancel)
        return false;
    if (inst.TransferInterrupted || inst.DeliveryRefused)
        return true;
    const int m = RunDigit(window.intRunmode);
    if (m != 1 && m != 7)
        return false;
    const QString stored = GetSetting(inst.SettingsApp(), QStringLiteral("mainte"), QStringLiteral("dload"));
    const int result = stored.toInt();
    return result >= static_cast<int>(CheckResult::LoginRefused)
           && result <= static_cast<int>(CheckResult::SpeedCheckFailed);
}

QString identifierText(qint32 programNo)
{
    return QStringLiteral("No.") + ProgramNumberText(programNo);
}

}  // namespace

int QvnMain(const QvnConfig &config, const QString &appPath, const QStringList &arguments,
            const ViewFactory &makeView)
{
    SingleInstance instance;
    if (!instance.error().isEmpty()) {
        errorBox(instance.error());
        return ExitCode::Refused;
    }
    if (!instance.acquired()) {
        errorBox(QStringLiteral("既に [") + QString::fromLatin1(kProductName) + QStringLiteral("] は起動されています。"));
        return ExitCode::Refused;
    }
    const QString commandLine = arguments.join(u' ');
    if (commandLine.isEmpty()) {
        errorBox(QStringLiteral("ダウンロードができません。起動を確認してください。"), Dialogs::Icon::Information);
        return ExitCode::Refused;
    }

    Installation inst;
    inst.config = config;
    inst.AppPath = appPath;
    if (!readSettingsFile(inst))
        return ExitCode::BadInput;

    if (!FileExists(WorkgroupFile(inst.AppPath))) {
        errorBox(QStringLiteral("システム(qvsys.mdw) ファイルありません。"));
        return ExitCode::Refused;
    }

    const QString stop = GetSetting(inst.SettingsApp(), QStringLiteral("INI"), QStringLiteral("DLメンテナンスの停止"));
    inst.DlMainteStop = static_cast<qint16>(parseRoundedInteger(stop, -32768, 32767).value_or(0));

    inst.DbWorkspace = DatabaseWorkspace(WorkgroupFile(inst.AppPath));

    D000F window;
    window.setFtp(CreateFtpControl(inst.config.ftpPort, FtpTlsSettings(inst.config)));
    window.showVersion();
    window.Label(0).setCaption(identifierText(inst.ProgramNo));

    qint16 mode = 0;
    if (!ParseRunMode(commandLine, &mode)) {
        errorBox(QStringLiteral("起動番号が正しくありません: [") + commandLine
                 + QStringLiteral("] (-32768 から 32767 の数値で指定してください)"));
        return ExitCode::BadInput;
    }
    window.intRunmode = mode;

    const std::unique_ptr<QObject> view = makeView(window);
    int status = ExitCode::RunReturned;
    QTimer::singleShot(0, &window, [&] {
        try {
            if (!Dispatch(inst, window, BuiltInRunHandlers()))
                status = ExitCode::RunFailed;
            else if (runFailedItsTask(inst, window))
                status = ExitCode::RunEndedFailed;
        } catch (const EndProgram &end) {
            status = end.status();
        } catch (const std::exception &e) {
            window.AddLog(QStringLiteral("ｴﾗｰ: ") + QString::fromStdString(e.what()) + kCrLf);
            status = ExitCode::RunFailed;
            recordFailedRun(inst, window);
        }
        QCoreApplication::exit(status);
    });
    QCoreApplication::exec();
    std::fflush(stdout);
    return status;
}

}  // namespace qvn
