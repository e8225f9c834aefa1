#pragma once
// The shapes of keys in use: CTAP 2.1 that keeps the preview commands as well (as many keys
// do), CTAP 2.1 with only the final ones, the 2.1 preview (PIN protocol one, tokens without
// permissions, no settings), FIDO 2.0, and U2F keys that speak no CTAP2 at all.
namespace vkey {

enum class Profile { ctap21, ctap21_final, ctap21_pre, fido20, u2f };

} // namespace vkey
