#pragma once
#include <QString>
#include <memory>

class QLockFile;

namespace qvn {

// Holds the per-user instance lock while alive: a lock file in $XDG_RUNTIME_DIR (the
// temporary folder when unset). A lock left by a crashed process is taken over.
class SingleInstance
{
public:
    SingleInstance();
    ~SingleInstance();
    bool acquired() const { return m_acquired; }
    static QString lockPath();

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_acquired = false;
};

// Starts a program by its command line without waiting for it (the first word, or a
// quoted first part, is the program). Returns false when it could not be started.
bool StartProgram(const QString &commandLine);

// Starts program with its arguments passed as they are (paths with blanks stay whole),
// without waiting. Returns false when it could not be started.
bool StartProgram(const QString &program, const QStringList &arguments);

// Runs the shutdown command (qvn.conf's [system] shutdown_command) without waiting.
// Returns false when it could not be started.
bool RunShutdownCommand(const QString &command);

}  // namespace qvn
