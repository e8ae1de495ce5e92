/*
 * Builds slicer settings: space gains form a geometric series, so count 3 from 0.5 to 2 gives 0.5,
 * 1 and 2.
 */
#include "slicer.h"

#include <cmath>

namespace kestrel::modem {

std::vector<float> SpaceGains(int count, float lowest, float highest) {
    std::vector<float> gains;
    const double step = std::log(static_cast<double>(highest) / lowest) / (count - 1);
    for (int i = 0; i < count; ++i) gains.push_back(static_cast<float>(lowest * std::exp(step * i)));
    return gains;
}

std::vector<float> LevelThresholds() { return {-0.06f, -0.03f, 0.0f, 0.03f, 0.06f}; }

}  // namespace kestrel::modem
