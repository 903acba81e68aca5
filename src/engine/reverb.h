// The reverb engine: every mode's state in one record, built once per sample
// rate so that switching modes never allocates.
//
// Hall, Room, Modulated and Sparkle are sixteen-line feedback delay networks
// (Sparkle adds an octave-up shimmer inside its loop), Plate is the plate
// network and Spring three spring tanks. A shared front end (input sanitising,
// Hold ramp, pre-delay, input diffusion) feeds the running mode; a shared back
// end (early reflections, four-stage equaliser, dry/wet/output mix) follows it.
//
// Signal arithmetic is double precision; delay memory is single precision in
// power-of-two lines. setup() allocates; everything else runs on the audio
// thread and neither allocates, locks nor throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "control.h"
#include "delay.h"
#include "early.h"
#include "network.h"
#include "output_eq.h"
#include "plate.h"
#include "setting.h"
#include "shimmer.h"
#include "spring.h"

namespace qrv {

// The largest input magnitude the engine takes as signal, 120 dB above full
// scale. Beyond it a sample can be no real signal, only a host's fault, and
// it counts as 0, as a NaN or an infinity does: the dry path (up to +20 dB)
// and the wet path would otherwise carry it to an infinite output.
constexpr float INPUT_LIMIT = 1e6f;

// Where a mode's first echo leaves its block after the input has entered it,
// seconds: a network's shortest line; the plate's first tap; the springs'
// shortest loop. The crossfade holds the outgoing mode until then.
double firstEchoSec(int mode);

struct Reverb {
    // size: written by setup()
    double sampleRate = 48000;  // Hz
    // Run the per-sample code built for AVX2 (chosen by setup from the
    // processor; both builds give identical samples).
    bool useAvx2 = false;
    // Whether each mode may run GROUP frames at a time: a network mode whose
    // every line is longer than a group and every diffuser at least a group
    // long, so that a group's reads come before its writes, and the plate,
    // whose four-frame step sees to that itself (written by setup()).
    bool groupsFit[NUM_MODES] = {};
    // The sample loop's rates, set up with the rate (the exponentials cost
    // more than the rest of a call's fixed work).
    BlockRates rates;

    // control state: re-armed by reset()
    int32_t activeMode = 0;  // the mode whose state runs (0..5)
    Setting cur;             // smoothed setting the coefficients follow (mode unused)
    Setting target;          // last setting handed in (mode clamped to 0..5)
    bool started = false;    // false until a block has set up the control state
    // The one mode whose memory may still hold a faint tail after park()
    // (-1: every mode is silent). Any other mode is cleared before it runs.
    int32_t parkedMode = -1;
    double inGain = 0;     // input gain, ramped to 0 while Hold is on
    double preDelay = 0;   // current pre-delay, samples (smoothed)
    double preTarget = 0;  // pre-delay the smoothing heads for, whole samples at rest

    // tick, glides, crossfade and rise: cleared by park()
    Control ctl;

    // the modes' blocks
    Fdn hall;                 // mode 0
    Fdn room;                 // mode 3
    Fdn modulated;            // mode 4
    Fdn sparkle;              // mode 5
    Plate plate;              // mode 1
    springrev::Bank springs;  // mode 2: three tanks, their design values and output scale

    // the shared blocks
    Shimmer shimmer;         // in Sparkle's loop
    DiffuserChain diffA;     // input diffusers of Hall (the design Modulated and Sparkle copy)
    DiffuserChain diffB;     // input diffusers of Room
    DiffuserChain diffM;     // input diffusers of Modulated (diffA's design)
    DiffuserChain diffS;     // input diffusers of Sparkle (diffA's design)
    WindowLine pre;          // pre-delay line; holds the mono input of every mode
    EarlyReflections early;  // taps of the pre-delay line and their batches
    OutputEq tone;           // the wet path's equaliser

    // coefficients of the mix: written by coef()
    double dry = 0;      // dry gain
    double wet = 0;      // wet gain
    double outGain = 0;  // output gain
    double wetCal = 0;   // wet calibration of the running mode

    // Wet calibration per mode: the level of each mode's wet path at the
    // centre of its decay range.
    static constexpr double CAL[NUM_MODES] = {1.834, 1.363, 4.63, 1.834, 2.966, 3.04};

    // Builds everything that depends on the sample rate, then reset().
    // Allocates (may throw std::bad_alloc); main thread, no audio running.
    void setup(double sampleRate);
    // Silences mode m's own state: its network, plate or springs, its input
    // diffusers and (Sparkle) the shimmer. The shared stages run on: another
    // mode may be sounding through them.
    void clearMode(int m);
    // Silences every mode and every shared stage.
    void clearAll();
    // clearAll() and re-arm the control state; the next block starts afresh.
    void reset();
    // Re-arms the control state as reset() does, but keeps the memories: for
    // an engine whose input and output have been below the silence
    // thresholds for a while, so that stopping costs no more than a block.
    // The next block starts from its setting at once; if that names another
    // mode, that mode is cleared then (as a Mode change clears it).
    void park();
    // Coefficients of the running mode from a setting; snap makes the sweep
    // depth jump instead of gliding.
    void coef(const Setting& s, bool snap);
    // Mode m's own coefficients (network, plate or springs, shimmer) and its
    // wet calibration and reflection level, written to cal and er.
    void designMode(int m, const Setting& s, bool snap, double& cal, double& er);
    // One block: mono in (the mean of inL and inR; inR may be null), stereo
    // out. The outputs may be the input buffers.
    void process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames,
                 const Setting& setting);
    // process() with the setting handed in last, for a caller that knows it
    // has not changed since (it saves comparing it again).
    void run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames);

    // The network of a mode (Hall for modes without one).
    Fdn& network(int m);
    // The input diffusers of a network mode.
    DiffuserChain& diffusers(int m);
};

// The engine's tail length for a setting, samples at the rate: the tail law
// with the ring of the engine's springs at the top of the middle band.
double tailSamples(const Setting& s, double sampleRate);

// Heap memory the engine holds, bytes (delay memory, springs, tables).
size_t engineBytes(const Reverb& r);

}  // namespace qrv
