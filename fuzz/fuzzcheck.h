#pragma once
#include <cstdlib>

// An invariant of a fuzz target: a broken one stops the run, and libFuzzer keeps the input.
inline void check(bool ok)
{
    if (!ok)
        std::abort();
}
