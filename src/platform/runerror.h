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
