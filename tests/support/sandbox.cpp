/*
 * Builds a throw-away installation whose folders, program copy and configuration are all created
 * by the constructor. run() starts that copy with environment(), which redirects the settings
 * store and runtime folder into the sandbox and removes the display variables. It feeds optional
 * input, waits, and collects the exit code and both output streams.
 */
#include "support/sandbox.h"

#include "platform/os/codepage.h"
#include "support/files.h"
#include "lists/listschema.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace qvn::test {

Sandbox::Sandbox()
{
    QDir().mkpath(sys());
    QDir().mkpath(dload());
    QDir().mkpath(configHome());
    QDir().mkpath(runtimeDir());
    // The result is ignored; without QVN_BIN no program is copied, so run() fails to start and
    // returns the default Result (exitCode -1, finished false).
    installProgram();
    writeSysFile(WorkgroupFileName(), QByteArray());
    writeSysFile(QStringLiteral("qvn.conf"), "[ui]\nmode=console\n[system]\nshutdown_command=/bin/true\n");
}

bool Sandbox::installProgram() const
{
    const QString bin = qEnvironmentVariable("QVN_BIN");
    const QString target = sys() + QStringLiteral("/qvn");
    // QFile::copy does not overwrite an existing file, so the old copy is removed first.
    QFile::remove(target);
    return !bin.isEmpty() && QFile::copy(bin, target);
}

void Sandbox::writeSysFile(const QString &name, const QByteArray &bytes, std::source_location where) const
{
    writeFile(sys() + QStringLiteral("/") + name, bytes, where);
}

void Sandbox::writeQvIni(const QStringList &lines) const
{
    // encodeAnsi uses the process-wide code page, so CP932 is set only for this one encoding and
    // the previous value restored; a failed encoding writes an empty qv.ini.
    const QString saved = ansiCodePage();
    setAnsiCodePage(QStringLiteral("CP932"));
    writeSysFile(QStringLiteral("qv.ini"), encodeAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))
                                               .value_or(QByteArray()));
    setAnsiCodePage(saved);
}

QProcessEnvironment Sandbox::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

Sandbox::Result Sandbox::run(const QStringList &arguments, const QByteArray &input, int timeoutMs) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setWorkingDirectory(base());
    p.start(sys() + QStringLiteral("/qvn"), arguments);
    Result r;
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    // Closing stdin gives the program end-of-file, so a read of standard input cannot wait
    // forever.
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    // On timeout the process is killed, yet the output produced so far is still collected below.
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    // A crash or a kill reports -1 instead of an exit code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace qvn::test
