#pragma once
#include <QString>

namespace qvn {

// The line end of every log line, log file and text file the program writes.
inline const QString kCrLf = QStringLiteral("\r\n");

}  // namespace qvn
