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
// message box): nothing else of the run happens, not even its log. The start-up turns
// it into the end of the process with the given status.
class EndProgram : public std::exception
{
public:
    explicit EndProgram(int status = 3) : m_status(status) {}
    int status() const { return m_status; }
    const char *what() const noexcept override { return "end of program requested by the run"; }

private:
    int m_status;
};

}  // namespace qvn
