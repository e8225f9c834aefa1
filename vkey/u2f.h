#pragma once
// CTAP1 (FIDO U2F) messages: ISO 7816-4 APDUs for VERSION, REGISTER and AUTHENTICATE.
#include "vkey/key.h"

namespace vkey::u2f {

// One request APDU to its response: data, then the two-byte status word. Registrations keep
// their credential in the key's state (non-discoverable, found by its key handle), so that the
// counter lasts as long as the state does and CTAP2 getAssertion can use them too.
Bytes handle(Key& key, const Bytes& apdu);

} // namespace vkey::u2f
