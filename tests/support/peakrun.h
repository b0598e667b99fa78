#pragma once
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qvn::test {

// One run of a program whose peak memory is wanted: the child's own resource usage as the
// kernel reports it when the child is reaped (ru_maxrss of wait4 for that pid alone), so
// neither sampling nor the test's other children can blur the figure.
struct MeasuredRun
{
    bool started = false;
    bool finished = false;  // false: killed at the time-out
    int exitCode = -1;      // -1 when it did not exit normally
    QByteArray out, err;
    qint64 peakKiB = -1;    // largest resident set, KiB
};

// Runs program with arguments in workDir under env, standard input empty, and waits at
// most timeoutMs (then kills it).
MeasuredRun RunMeasured(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                        const QString &workDir, int timeoutMs);

}  // namespace qvn::test
