#pragma once
// The statistics the bench programs print their rounds with.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace test_support {

// The median of `values` (the mean of the middle two for an even count);
// REQUIRES: `values` is not empty.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace test_support
