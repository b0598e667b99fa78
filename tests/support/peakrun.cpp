/*
 * Runs a program with posix_spawn and reaps it with wait4, so the kernel's resource usage for that
 * one child gives its peak resident memory. Standard output and error go to files in a temporary
 * folder and are read back after the child ends. A child still running at the time-out is killed
 * with SIGKILL, then reaped, so its figure is still read.
 */
#include "support/peakrun.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <vector>

namespace qvn::test {

MeasuredRun RunMeasured(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                        const QString &workDir, int timeoutMs)
{
    MeasuredRun r;
    QTemporaryDir dir;
    // Without the temporary folder nothing is started, and started stays false.
    if (!dir.isValid())
        return r;
    const QByteArray outPath = QFile::encodeName(dir.filePath(QStringLiteral("out")));
    const QByteArray errPath = QFile::encodeName(dir.filePath(QStringLiteral("err")));
    const QByteArray cwd = QFile::encodeName(workDir);

    std::vector<QByteArray> argBytes{QFile::encodeName(program)};
    for (const QString &a : arguments)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    for (const QString &e : env.toStringList())
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    pid_t pid = -1;
    // posix_spawn does not search PATH, so program must be a path to the file. An empty env gives
    // the child an empty environment.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    r.started = true;

    int status = 0;
    rusage usage{};
    QDeadlineTimer deadline(timeoutMs);
    pid_t done = 0;
    for (;;) {
        done = wait4(pid, &status, WNOHANG, &usage);
        // EINTR retries at once. WNOHANG makes wait4 return 0 while the child still runs, and the
        // loop polls every 20 ms.
        if (done == -1 && errno == EINTR)
            continue;
        if (done != 0 || deadline.hasExpired())
            break;
        QThread::msleep(20);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        while ((done = wait4(pid, &status, 0, &usage)) == -1 && errno == EINTR) {
        }
    } else {
        // Any other wait4 error leaves finished false and peakKiB at -1.
        r.finished = done == pid;
    }
    if (done == pid) {
        r.peakKiB = usage.ru_maxrss;
        // A killed or signalled child keeps exitCode at -1.
        if (r.finished && WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
    }
    QFile out(dir.filePath(QStringLiteral("out"))), err(dir.filePath(QStringLiteral("err")));
    if (out.open(QIODevice::ReadOnly))
        r.out = out.readAll();
    if (err.open(QIODevice::ReadOnly))
        r.err = err.readAll();
    return r;
}

}  // namespace qvn::test
