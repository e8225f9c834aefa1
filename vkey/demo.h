#pragma once
// A new key's contents: the demo's passkeys and fingerprints, or many generated passkeys.
#include "vkey/state.h"

namespace vkey {

void seed_demo(State& state);
// Relying parties rp1.example .. rpN.example, each with per_rp passkeys user1 .. userM.
void seed_passkeys(State& state, unsigned rps, unsigned per_rp);

} // namespace vkey
