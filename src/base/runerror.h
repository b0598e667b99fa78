#pragma once
#include <QString>
#include <stdexcept>

namespace qvn {

// An error that ends the run in progress (a settings store that cannot be written, a
// database that cannot be read, a file the run needs that is missing). The dispatch
// catches it, puts its text into the log box and ends the process with a non-zero
// status; nothing else is done after it.
class RunError : public std::runtime_error
{
public:
    explicit RunError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

}  // namespace qvn

namespace qvn {

// Ends the whole program from inside a run, after the run has told the user why (a
// message box, whose text is the reason): nothing else of the run happens unless the
// run itself keeps a record first. The start-up turns it into the end of the process
// with the given status, without a further message.
class EndProgram : public RunError
{
public:
    explicit EndProgram(const QString &reason, int status = 3) : RunError(reason), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

}  // namespace qvn
