#pragma once
// Index of the largest magnitude in a signal (the first one on a tie), shared by the engine's and
// the host's tests.

#include <cmath>
#include <vector>

template <typename T>
int peakIndex (const std::vector<T>& v)
{
    int best = 0;
    for (int i = 1; i < (int) v.size(); ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}
