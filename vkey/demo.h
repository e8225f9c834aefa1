#pragma once
// A new key's demo contents: passkeys under several relying parties and two fingerprints.
#include "vkey/state.h"

namespace vkey {

void seed_demo(State& state);

} // namespace vkey
