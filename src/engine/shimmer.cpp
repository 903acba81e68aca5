/*
 * Sizes the octave shifter for a sample rate, sets its level and resets its running state.
 */
#include "shimmer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qrv {

void Shimmer::setup(double R)
{
    grain = 2 * std::max(roundInt(0.025 * R), 32);
    shim.init(1.45 * grain + 8.0);
    shimWin.resize(static_cast<size_t>(grain));
    for (int32_t p = 0; p < grain; ++p) shimWin[p] = std::sin(std::numbers::pi * p / grain);
    designHighPass(shimHp, std::min(300.0, 0.45 * R), R);
    clear();
}

void Shimmer::design(int mode, const Setting& s) { sparkleLevel = qrv::sparkleLevel(mode, s); }

void Shimmer::clear()
{
    shim.clear();
    phase = 0;
    offA = 0;
    // Head B first draws an offset at mid-grain; until then it reads with this one, the middle of
    // the random range.
    offB = grain / 5;
    shimHp.clear();
    shimFeed = 0;
}

}  // namespace qrv
