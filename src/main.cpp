// qvn: the updater's executable. Answers --help and --version, picks the view (window or
// console) from QVN_UI, qvn.conf and the display, then hands over to the start-up.
#include "base/version.h"
#include "platform/os/codepage.h"
#include "platform/config/config.h"
#include "startup/qvnmain.h"
#include "ui/consoleview.h"
#include "ui/widgets/displaycheck.h"
#include "ui/widgets/qttranslations.h"
#include "ui/widgets/transferwindow.h"
#include "ui/widgets/widgetsdialogs.h"
#include "window/d000f.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// The program folder: where the executable itself lies (symbolic links resolved).
QString programFolder(const char *argv0)
{
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    QString exe = self.canonicalFilePath();
    if (exe.isEmpty())
        exe = QFileInfo(QString::fromLocal8Bit(argv0)).canonicalFilePath();
    return QFileInfo(exe).absolutePath();
}

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

const char *kHelp =
    "Usage: qvn N\n"
    "       qvn --help | --version\n"
    "\n"
    "Runs the updater once. N is the run mode, a whole number from -32768 to 32767; its\n"
    "last decimal digit picks the run:\n"
    "  1  update check and list fetch      7  update check and customer data file fetch\n"
    "  2  download and installation        3  download-information collection (in-house)\n"
    "  4, 5, 6, 8, 9  publishing (in-house)   0 or negative  no run\n"
    "\n"
    "The program folder is the folder of the executable (symbolic links resolved); it holds\n"
    "qv.ini, qvsys.mdw and qvn.conf, downloads go to ../Dload. Window or console: [ui] mode\n"
    "in qvn.conf, or the environment variable QVN_UI=auto|window|console, which wins.\n"
    "\n"
    "Exit status: 0 run returned, 1 start refused, 2 unreadable command line or settings,\n"
    "3 run ended on an error, 4 run ended but failed at its task, 130 closed or interrupted.\n"
    "\n"
    "See qvn(1) and qvn.conf(5).\n";

// The view QVN_UI asks for, over the one of qvn.conf; nullopt (after saying why) for a
// value that is none of the three words.
std::optional<qvn::QvnConfig::UiMode> uiModeFromEnvironment(qvn::QvnConfig::UiMode configured)
{
    const QString v = qEnvironmentVariable("QVN_UI").trimmed();
    if (v.isEmpty())
        return configured;
    if (const auto mode = qvn::QvnConfig::parseUiMode(v))
        return mode;
    std::fprintf(stderr, "環境変数の値が正しくありません: QVN_UI=%s (auto | window | console)\n",
                 qgetenv("QVN_UI").constData());
    return std::nullopt;
}

}  // namespace

int main(int argc, char **argv)
{
    // The two questions every program answers; any other command line is a run mode.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("qvn %s\n", qvn::kProgramVersion);
        return 0;
    }

    // Without TZ the C library looks at /etc/localtime again on every clock reading (some
    // two dozen times a fetched file); naming the same zone file keeps the zone it loaded.
    // A zone set by the caller is left as it is.
    if (std::getenv("TZ") == nullptr)
        setenv("TZ", ":/etc/localtime", 0);

    const QString appPath = programFolder(argv[0]);
    const QString confPath = appPath + QStringLiteral("/qvn.conf");
    if (!QFileInfo::exists(confPath))
        std::fprintf(stderr, "qvn.conf がありません: %s (既定の設定で動きます)\n", confPath.toUtf8().constData());
    QString error;
    const auto loaded = qvn::QvnConfig::load(confPath, &error);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return qvn::ExitCode::BadInput;
    }
    qvn::setAnsiCodePage(loaded->codePage);

    const auto chosen = uiModeFromEnvironment(loaded->uiMode);
    if (!chosen)
        return qvn::ExitCode::BadInput;
    const auto mode = *chosen;
    bool window = mode == qvn::QvnConfig::UiMode::Window
                  || (mode == qvn::QvnConfig::UiMode::Auto && haveDisplay());
    // A display that is named but cannot be opened would end the process as the window
    // system starts: the automatic choice then takes the console.
    if (window && mode == qvn::QvnConfig::UiMode::Auto && !qvn::WindowSystemStarts(argc, argv)) {
        const QString display = qEnvironmentVariableIsEmpty("DISPLAY")
                                    ? QStringLiteral("WAYLAND_DISPLAY=") + qEnvironmentVariable("WAYLAND_DISPLAY")
                                    : QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY");
        std::fprintf(stderr, "%s\n",
                     QStringLiteral("画面を開けません (%1)。コンソールで実行します。").arg(display).toUtf8().constData());
        window = false;
    }

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    if (window) {
        QApplication app(argc, argv);
        qvn::installQtTranslations(app);  // the message boxes' standard buttons in the user's language
        qvn::WidgetsDialogs boxes;
        qvn::setDialogs(&boxes);
        const int status = qvn::QvnMain(*loaded, appPath, arguments, [&boxes](qvn::D000F &model) {
            auto view = std::make_unique<qvn::TransferWindow>(model);
            boxes.setParent(view.get());
            view->show();
            return std::unique_ptr<QObject>(std::move(view));
        });
        qvn::setDialogs(nullptr);
        return status;
    }
    QCoreApplication app(argc, argv);
    return qvn::QvnMain(*loaded, appPath, arguments, [](qvn::D000F &model) {
        return std::unique_ptr<QObject>(std::make_unique<qvn::ConsoleView>(model));
    });
}
