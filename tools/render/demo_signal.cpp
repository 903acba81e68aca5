/*
 * Builds a fixed six-second mono test signal by synthesising short sounds and mixing them into one
 * silent buffer. Each generator returns its own sound at full length, and addAt sums it in at its
 * start time. One Noise runs through all the generators, so adding, removing or reordering a call
 * changes the samples of every later sound.
 */
#include "demo_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qrvrender {

namespace {

constexpr double PI = 3.14159265358979323846;

// Deterministic white noise in [-1, 1).
struct Noise {
    // Must not be zero: the shifts and XORs would then give zero forever.
    uint32_t state = 0x2545F491u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state / 2147483648.0 - 1.0;
    }
};

// Adds rather than overwrites, so sounds may overlap; whatever runs past the end of out is
// dropped.
void addAt(std::vector<float>& out, size_t start, const std::vector<double>& sound)
{
    for (size_t i = 0; i < sound.size() && start + i < out.size(); ++i)
        out[start + i] += float(sound[i]);
}

// A drum-like hit: a falling sine thump under a short noise click.
std::vector<double> hit(double rate, double pitchHz, double decaySec, Noise& noise)
{
    // Six decay times let the body fade to exp(-6), about 0.25%, before the cut.
    const size_t n = size_t(decaySec * 6.0 * rate);
    std::vector<double> s(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / rate;
        const double f = pitchHz * (1.0 + 2.0 * std::exp(-t * 40.0));
        // Summing the phase keeps the sine continuous while f falls from three times pitchHz
        // towards pitchHz.
        phase += 2.0 * PI * f / rate;
        const double body = std::sin(phase) * std::exp(-t / decaySec);
        const double click = noise.next() * std::exp(-t * 300.0);
        s[i] = 0.55 * body + 0.25 * click;
    }
    return s;
}

// A plucked string: a noise burst circulating in a damped delay loop.
std::vector<double> pluck(double rate, double pitchHz, double seconds, Noise& noise)
{
    // At 48000 Hz, 220 Hz gives 218 samples. The floor of 2 keeps the modulo below from dividing
    // by zero.
    const size_t period = std::max<size_t>(2, size_t(rate / pitchHz));
    std::vector<double> loop(period);
    for (double& v : loop) v = noise.next();
    std::vector<double> s(size_t(seconds * rate));
    double prev = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        const size_t k = i % period;
        const double y = loop[k];
        // Averaging neighbouring samples dulls the high partials first; 0.996 makes the rest fade
        // with each pass.
        loop[k] = 0.996 * 0.5 * (y + prev);
        prev = y;
        s[i] = 0.5 * y;
    }
    return s;
}

std::vector<double> burst(double rate, double seconds, Noise& noise)
{
    std::vector<double> s(size_t(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / s.size();
        s[i] = 0.35 * noise.next() * std::sin(PI * t);  // smooth on and off
    }
    return s;
}

}  // namespace

std::vector<float> demoSignal(double sampleRate)
{
    Noise noise;
    std::vector<float> out(size_t(6.0 * sampleRate), 0.0f);
    auto at = [sampleRate](double sec) { return size_t(sec * sampleRate); };
    addAt(out, at(0.10), hit(sampleRate, 70.0, 0.12, noise));
    addAt(out, at(0.55), hit(sampleRate, 180.0, 0.05, noise));
    addAt(out, at(0.80), hit(sampleRate, 70.0, 0.12, noise));
    addAt(out, at(1.05), hit(sampleRate, 180.0, 0.05, noise));
    addAt(out, at(2.00), pluck(sampleRate, 220.0, 1.2, noise));
    addAt(out, at(2.60), pluck(sampleRate, 329.6, 0.9, noise));
    addAt(out, at(4.20), burst(sampleRate, 0.25, noise));
    for (float& v : out) v = std::clamp(v, -0.95f, 0.95f);
    return out;
}

}  // namespace qrvrender
