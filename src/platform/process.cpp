/*
 * Holds a per-user lock file while a SingleInstance lives, and starts programs detached. The lock
 * file goes in XDG_RUNTIME_DIR when that names an existing folder, else in the temporary folder,
 * with the user id in its name.
 */
#include "platform/process.h"


#include <QDir>
#include <QLockFile>
#include <QProcess>

#include <unistd.h>

namespace qvn {

QString SingleInstance::lockPath()
{
    QString dir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/qvn-%1.lock").arg(getuid());
}

SingleInstance::SingleInstance()
    : m_lock(std::make_unique<QLockFile>(lockPath()))
{
    m_lock->setStaleLockTime(0);  // only a lock whose owner process is gone is stale
    // A timeout of 0 tries once and does not wait for another instance to let go of the lock.
    m_acquired = m_lock->tryLock(0);
}

SingleInstance::~SingleInstance() = default;

bool StartProgram(const QString &commandLine)
{
    QStringList args = QProcess::splitCommand(commandLine);
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    return QProcess::startDetached(program, args);
}

bool StartProgram(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool RunShutdownCommand(const QString &command)
{
    return StartProgram(command);
}

}  // namespace qvn
