#include "early.h"

#include <algorithm>
#include <cmath>

#include "lcg.h"
#include "primitives.h"

namespace qrv {

namespace {

// Builds one reflection pattern: one tap per eighteenth of the span, jittered
// within its slot and crowded towards the start (the 1.4 power), with gains
// falling exponentially over the span and random signs.
void makeReflections(ErTaps& e, uint32_t seed, double t0Sec, double spanSec, double sampleRate)
{
    uint32_t x = seed;
    for (int i = 0; i < ER_TAPS; ++i) {
        const double uL = drawUnit(x);
        const double uR = drawUnit(x);
        const double tL = t0Sec + spanSec * std::pow((i + uL) / 18.0, 1.4);
        const double tR = t0Sec + spanSec * std::pow((i + uR) / 18.0, 1.4);
        e.dL[i] = std::max(1, roundInt(sampleRate * tL));
        e.dR[i] = std::max(1, roundInt(sampleRate * tR));
        const double sL = drawUnit(x);
        const double sR = drawUnit(x);
        e.gL[i] = (sL < 0.5 ? -1.0 : 1.0) * std::exp(-2.2 * (tL - t0Sec) / spanSec);
        e.gR[i] = (sR < 0.5 ? -1.0 : 1.0) * std::exp(-2.2 * (tR - t0Sec) / spanSec);
    }
    // Unit energy per side, so the early-reflection level law alone sets the level.
    double eL = 0, eR = 0;
    for (int i = 0; i < ER_TAPS; ++i) {
        eL += e.gL[i] * e.gL[i];
        eR += e.gR[i] * e.gR[i];
    }
    const double nL = std::sqrt(eL), nR = std::sqrt(eR);
    for (int i = 0; i < ER_TAPS; ++i) {
        e.gL[i] /= nL;
        e.gR[i] /= nR;
    }
}

}  // namespace

void EarlyReflections::setup(double R)
{
    makeReflections(erA, 0x5EED1, 0.008, 0.09 - 0.008, R);
    makeReflections(erB, 0xCA11, 0.002, 0.043, R);
}

}  // namespace qrv
