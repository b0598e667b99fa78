#pragma once
#include <QtGlobal>

namespace qvn {

// The digit of a run mode that selects the run: its last decimal digit, keeping the sign
// (truncating remainder: -13 gives -3, which selects no run).
inline int RunDigit(qint16 runMode) { return runMode % 10; }

// Whether a run mode selects a publishing run (last digit 4, 5, 6, 8 or 9).
inline bool IsPublishingRunMode(qint16 runMode)
{
    const int m = RunDigit(runMode);
    return m == 4 || m == 5 || m == 6 || m == 8 || m == 9;
}

}  // namespace qvn
