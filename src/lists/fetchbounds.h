#pragma once
#include "platform/net/transferbounds.h"

namespace qvn {

// The limits of the update check's fetches. Each fetch has an upper size far above what
// a real file of its kind holds, and every fetch must keep up a minimum rate, so that a
// server that sends without end, or a byte now and then, cannot keep an unattended
// check (and the single-instance lock) for ever. A limit that is hit fails the fetch
// as any other failed download does.
inline constexpr qint64 kMiB = 1024 * 1024;
inline constexpr qint64 kListFetchMax = 256 * kMiB;      // a list database (also a referenced list)
inline constexpr qint64 kDataFileFetchMax = 256 * kMiB;  // the customer data file
inline constexpr qint64 kTextFileFetchMax = 4 * kMiB;    // mainte.txt, the line-test file
inline constexpr qint64 kUpdaterFetchMax = 512 * kMiB;   // the updater program
inline constexpr qint64 kSignatureFetchMax = 4 * 1024;   // a detached signature (one base64 line)
inline constexpr qint64 kFetchMinimumRate = 1024;        // bytes a second ...
inline constexpr int kFetchRateWindowSeconds = 30;       // ... averaged over each 30 seconds

inline TransferBounds FetchBounds(qint64 maxBytes)
{
    return TransferBounds{maxBytes, kFetchMinimumRate, kFetchRateWindowSeconds};
}

}  // namespace qvn
