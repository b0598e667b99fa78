#pragma once
#include <QString>
#include <memory>

class QLockFile;

namespace qvn {

// Holds the per-user instance lock while alive: a lock file in $XDG_RUNTIME_DIR, or,
// when that is unset, in a folder of this user's own in the temporary folder
// ("qvn-<uid>", created with owner-only rights), so that no other user can plant or
// hold the lock. A lock left by a crashed process is taken over.
class SingleInstance
{
public:
    SingleInstance();
    ~SingleInstance();
    // False when another instance holds the lock, or when the lock folder cannot be
    // used safely (then error() tells why).
    bool acquired() const { return m_acquired; }
    QString error() const { return m_error; }
    static QString lockPath();

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_acquired = false;
    QString m_error;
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
