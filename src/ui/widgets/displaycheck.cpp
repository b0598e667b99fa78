/*
 * Tries to start Qt's window system in a forked child, because Qt ends the whole process when no
 * platform plugin can start. It reports whether that child ended by itself with status 0 within
 * kWaitMs. The parent polls every kPollMs without blocking, and kills and reaps a child that runs
 * too long.
 */
#include "ui/widgets/displaycheck.h"

#include <QGuiApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvn {

namespace {
constexpr int kWaitMs = 10000;
constexpr int kPollMs = 20;
}  // namespace

bool WindowSystemStarts(int argc, char **argv)
{
    // Flushing every stdio stream before fork keeps buffered output from being written twice, once
    // by each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The child only starts the window system and ends; what Qt says about a
        // failure is the parent's to report.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // The copy is passed because QGuiApplication takes argc by reference and may change it.
        int count = argc;
        QGuiApplication app(count, argv);
        ::_exit(0);
    }
    int status = 0;
    // With kWaitMs 10000 and kPollMs 20, the child gets about 500 polls before it is killed.
    for (int waited = 0;; waited += kPollMs) {
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR)
            return false;
        if (waited >= kWaitMs) {
            ::kill(child, SIGKILL);
            // Reaps the killed child, retrying when a signal interrupts the wait, so no zombie
            // process is left.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        const timespec pause{0, kPollMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace qvn
