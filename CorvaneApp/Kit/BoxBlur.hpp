#pragma once
// The soft shadows and glows drawn by hand blur with three box blurs in a row,
// which come close to a Gaussian blur.

#include <array>
#include <cmath>
#include <cstddef>

namespace corvane::app {

// The radii of three box blurs that together come close to a Gaussian blur of
// standard deviation sigma; none for a sigma that is not positive.
inline std::array<int, 3> boxRadii(double sigma) {
    if (sigma <= 0) return {0, 0, 0};
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int smaller = int(std::lround(m));
    std::array<int, 3> radii{};
    for (int i = 0; i < n; ++i) radii[size_t(i)] = ((i < smaller ? lower : upper) - 1) / 2;
    return radii;
}

}  // namespace corvane::app
