#pragma once
// What the key keeps across re-plugs: PIN, retries, resident credentials, fingerprints.
#include "vkey/bytes.h"

#include <optional>
#include <string>

namespace vkey {

constexpr int max_pin_retries = 8;
constexpr int max_uv_retries = 8;

// The PIN is never kept: only a salted scrypt of the 16-byte PIN hash the platform sends.
// Once the key has seen the right hash (set, changed or checked), it holds it in memory, as a
// hardware key holds it in its own storage, and checks later tries against it without scrypt;
// the state file still holds the slow verifier alone.
struct StoredPin {
    Bytes salt;
    Bytes derived;
    mutable Bytes known_hash; // memory only; takes no part in comparing states
    bool operator==(const StoredPin& other) const { return salt == other.salt && derived == other.derived; }
};

// What follows from a credential's saved fields, computed once and kept in memory only
// (vkey/credential.h). It takes no part in comparing states: it changes nothing worth saving.
struct CredentialCache {
    std::optional<Bytes> public_key; // uncompressed point, derived on first use
    bool operator==(const CredentialCache&) const { return true; }
};

struct Credential {
    Bytes id;
    std::string rp_id;        // as stored: maybe shortened
    Bytes rp_id_hash;         // SHA-256 of the full RP ID
    bool discoverable = true; // false: made without rk, found only through an allow list
    std::uint8_t cred_protect = 1;
    std::optional<std::string> rp_name;
    Bytes user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> display_name;
    Bytes private_key; // DER
    std::uint32_t sign_count = 0;
    CredentialCache cache;
    bool operator==(const Credential&) const = default;
};

struct Fingerprint {
    Bytes id;
    std::optional<std::string> name;
    bool operator==(const Fingerprint&) const = default;
};

struct State {
    std::optional<StoredPin> pin;
    int pin_retries = max_pin_retries;
    int uv_retries = max_uv_retries;
    unsigned pin_length = 0; // code points of the PIN; 0: not known
    unsigned min_pin_length = 4;
    bool force_pin_change = false;
    bool always_uv = false;
    std::vector<std::string> min_pin_length_rp_ids;
    std::vector<Credential> credentials;
    std::vector<Fingerprint> fingerprints;
    bool operator==(const State&) const = default;
};

// LEFT(SHA-256(pin), 16), the form in which a platform proves the PIN.
Bytes pin_hash(std::string_view pin);
StoredPin seal_pin_hash(const Bytes& hash);
bool pin_hash_matches(const StoredPin& stored, const Bytes& hash);

// The state file: one text record a line, binary fields in hex, and a last line that holds the
// SHA-256 of everything before it, so that a file cut short is refused.
std::string state_text(const State& state);
std::optional<State> parse_state(std::string_view text, std::string& error);

// Whole-file load and an atomic, owner-only save; false with error on failure. Neither follows
// a symbolic link at path.
bool load_state(const std::string& path, State& state, std::string& error);
bool save_state(const std::string& path, const State& state, std::string& error);

// Before a key uses a state file: refuses one, or a folder, that other users may write (a
// sticky folder such as /tmp excepted: others cannot replace what is ours there), then takes
// PATH.lock for the key's life, so that no second key shares the file. False with a one-line
// error; the lock is released when the process ends.
bool claim_state_file(const std::string& path, std::string& error);

} // namespace vkey
