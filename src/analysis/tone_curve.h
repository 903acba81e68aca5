// The decay energy per frequency of a setting, including the wet-path
// equaliser, in dB relative to 1 kHz: what the editor's tone graph plots.
// Computed analytically from the very coefficients the engine would run for
// the setting, on a scratch engine record; the running engine is never
// touched.
#pragma once

#include <vector>

#include "setting.h"

namespace qrv {

// The editor's frequency grid: TONE_POINTS frequencies from 20 Hz to 20 kHz,
// equally spaced on a logarithmic axis (point i at 20 * 1000^(i / 159) Hz).
constexpr int TONE_POINTS = 160;
const double* toneGridHz();

// Writes, for each of the n frequencies (Hz), the level of the setting's
// decay energy times the equaliser's power, in dB relative to its level at
// 1000 Hz. Frequencies above 0.49 x sampleRate are evaluated there, so the
// curve is flat above it; a frequency that is not a positive finite number
// gets -600 dB, as does every frequency at a sample rate that is not one.
// Hold, Mix and Output do not enter the curve. Allocates nothing.
void toneCurve(const Setting& s, double sampleRate, const double* freqHz, int n, double* outDb);

// The tone graph's two curves over the grid: the setting's, and the same
// setting's with LOW and HI centred. Each vector ends up with exactly
// TONE_POINTS values.
void graphCurves(const Setting& s, double sampleRate, std::vector<double>& now,
                 std::vector<double>& ref);

}  // namespace qrv
