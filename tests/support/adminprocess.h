#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qvn::test {

// One run of the built qvn-admin: exit code (-1 when it did not finish or crashed, -2
// when a sanitizer reported on it), standard output and standard error.
struct AdminRun
{
    int code;
    QString out;
    QString err;
};

inline AdminRun runAdmin(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(QVN_BINARY_DIR "/tools/qvn-admin"), args);
    if (!p.waitForFinished(30000))
        return {-1, {}, QStringLiteral("did not finish")};
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // In a sanitizer build a report from the tool is a failure of its run.
    if (err.contains(QLatin1String("Sanitizer")) || err.contains(QLatin1String("runtime error")))
        return {-2, {}, err};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            err};
}

}  // namespace qvn::test
