// One-line descriptions of a knob in physical units, worded for the mode.
// Hosts show them after the knob value; the editor shows them too.
#pragma once

#include "param_ids.h"
#include "setting.h"

namespace qrv {

extern const char* const MODE_NAME[NUM_MODES];
extern const char* const THING1[NUM_MODES];
extern const char* const THING2[NUM_MODES];

// Describes knob number `param` (knobNumber of its parameter id: 0 Decay,
// 1 Mix, 2 Output, 3 Low, 4 Hi, 5 Thing 1, anything else Thing 2). Writes at
// most len - 1 characters plus the terminator into buf (len > 0) and returns
// the length of the complete text, like snprintf.
int describe(const Setting& s, int param, char* buf, int len);

}  // namespace qrv
