// The built-in demo signal: percussive hits, a plucked tone and a noise burst.
#pragma once

#include <vector>

namespace qrvrender {

// A mono signal of about six seconds at the given rate, peaking near -3 dBFS,
// with silence between the events so the reverb can be heard on its own.
std::vector<float> demoSignal(double sampleRate);

}  // namespace qrvrender
