// One-line descriptions of a knob in physical units, worded for the mode.
// Hosts show them after the knob value; the editor shows them too.
#pragma once

#include "param_ids.h"
#include "setting.h"

namespace qrv {

extern const char* const MODE_NAME[NUM_MODES];
extern const char* const THING1[NUM_MODES];
extern const char* const THING2[NUM_MODES];

// The decay times of a setting's three bands, seconds, as the texts and the
// editor print them: the laws' low, mid and high times; for the Spring mode,
// whose loops follow neither tone knob's decay law, the times its low loops
// ring at 125 Hz and 4 kHz (at 48 kHz; other rates differ a little). Hold
// does not enter: these are the times the tail decays in once it is let go.
struct DecayTimes {
    double low, mid, high;
};
DecayTimes decayTimes(const Setting& s);

// What the decay texts say while Hold is on, after their label: that the
// tail is held, then the times it decays in once Hold is let go, e.g.
// "held, infinite (un-held 3.46 s mid, low 3.46 s, high 0.98 s)". The Decay
// text and the editor's decay line both take it from here, so they say it
// alike in every mode; the held statement comes first, so a text cut short
// still says it. Writes like describe().
int heldDecay(const Setting& s, char* buf, int len);
// Room for heldDecay's text: its longest, with three times of 1000 s or
// more, is well under 100 characters.
constexpr int HELD_DECAY_BYTES = 128;

// Describes knob number `param` (knobNumber of its parameter id: 0 Decay,
// 1 Mix, 2 Output, 3 Low, 4 Hi, 5 Thing 1, anything else Thing 2). Writes at
// most len - 1 characters plus the terminator into buf (len > 0) and returns
// the length of the complete text, like snprintf.
int describe(const Setting& s, int param, char* buf, int len);

}  // namespace qrv
