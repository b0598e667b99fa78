// qvn: the updater's executable. Picks the view (window or console) from qvn.conf and
// the display, then hands over to the start-up.
#include "platform/codepage.h"
#include "platform/config.h"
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
#include <memory>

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

}  // namespace

int main(int argc, char **argv)
{
    const QString appPath = programFolder(argv[0]);
    QString error;
    const auto loaded = qvn::QvnConfig::load(appPath + QStringLiteral("/qvn.conf"), &error);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return qvn::ExitCode::BadInput;
    }
    qvn::setAnsiCodePage(loaded->codePage);

    const auto mode = loaded->uiMode;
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
