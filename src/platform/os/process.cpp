#include "platform/os/process.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qvn {

namespace {

bool useRuntimeDir(const QString &dir)
{
    return !dir.isEmpty() && QDir(dir).exists();
}

QString runtimeDir()
{
    return QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
}

// The fallback folder in the shared temporary folder.
QString privateTempFolder()
{
    return QDir::tempPath() + QStringLiteral("/qvn-%1").arg(getuid());
}

// Makes the fallback folder when missing and checks that it is ours alone: a real folder
// (not a symbolic link), owned by this user, with no rights for anyone else. Returns the
// reason when it is not.
QString securePrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("作れません (") + QString::fromLocal8Bit(std::strerror(errno)) + u')';
    struct stat st = {};
    if (lstat(path.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("シンボリックリンクです");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("フォルダではありません");
    if (st.st_uid != getuid())
        return QStringLiteral("他のユーザーのフォルダです");
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("他のユーザーにも権限があります");
    return {};
}

}  // namespace

QString SingleInstance::lockPath()
{
    const QString dir = runtimeDir();
    if (useRuntimeDir(dir))
        return dir + QStringLiteral("/qvn-%1.lock").arg(getuid());
    return privateTempFolder() + QStringLiteral("/qvn.lock");
}

SingleInstance::SingleInstance()
{
    if (!useRuntimeDir(runtimeDir())) {
        const QString folder = privateTempFolder();
        const QString why = securePrivateFolder(folder);
        if (!why.isEmpty()) {
            m_error = QStringLiteral("起動の確認に使うフォルダを安全に使えません: ") + folder + QStringLiteral(" (")
                      + why + u')';
            return;
        }
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0);  // only a lock whose owner process is gone is stale
    m_acquired = m_lock->tryLock(0);
}

SingleInstance::~SingleInstance() = default;

bool StartProgram(const QString &commandLine)
{
    // The program shares our standard output: what was logged before it comes first.
    std::fflush(stdout);
    QStringList args = QProcess::splitCommand(commandLine);
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    return QProcess::startDetached(program, args);
}

bool StartProgram(const QString &program, const QStringList &arguments)
{
    std::fflush(stdout);
    return QProcess::startDetached(program, arguments);
}

bool RunShutdownCommand(const QString &command)
{
    return StartProgram(command);
}

}  // namespace qvn
