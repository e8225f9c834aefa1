#pragma once
// The virtual key: its fixed make-up, its kept state, what a re-plug forgets, and its commands.
#include "vkey/cbor.h"
#include "vkey/crypto.h"
#include "vkey/profile.h"
#include "vkey/state.h"
#include "vkey/status.h"

#include <chrono>
#include <functional>

namespace vkey {

struct Config {
    Profile profile = Profile::ctap21;
    bool sensor = true;   // a fingerprint sensor with bio enrolment
    unsigned samples = 3; // touches per fingerprint enrolment
    std::size_t max_credentials = 25;
    std::size_t max_fingerprints = 5;
    // How long after being plugged in the key still accepts authenticatorReset.
    std::chrono::milliseconds reset_window{10000};
    std::size_t rp_id_limit = 0;          // longest RP ID stored whole (bytes); 0: no limit
    int answer_delay_ms = 0;              // a slow key: every CBOR answer this late
    std::string manufacturer = "Keymoss"; // what the key calls itself (vendor CTAPHID command)
    std::string product = "Virtual Key";
    std::string serial;               // USB serial number; empty: none
    bool empty_rp_answer = false;     // enumerateRPsBegin on an empty store: bare success status
    bool empty_credential_id = false; // enumerateCredentialsBegin: the first ID with 0 bytes
};

namespace permission {
constexpr std::uint8_t make_credential = 0x01;
constexpr std::uint8_t get_assertion = 0x02;
constexpr std::uint8_t credential_management = 0x04;
constexpr std::uint8_t bio_enrollment = 0x08;
constexpr std::uint8_t large_blob_write = 0x10;
constexpr std::uint8_t authenticator_config = 0x20;
constexpr std::uint8_t defined = 0x3F; // other bits are ignored
} // namespace permission

// Relying parties that setMinPINLength may name (maxRPIDsForSetMinPINLength).
constexpr std::size_t max_min_pin_length_rp_ids = 4;

struct Token {
    Bytes value; // 32 random bytes, new at every issue
    bool issued = false;
    std::uint8_t permissions = 0;
    std::optional<std::string> rp_id; // the permissions RP ID, once bound
    std::int64_t protocol = 0;        // the PIN protocol it was issued over, the only one it serves
};

// An enumeration in progress: the positions in state.credentials it answers, and the next one.
// Any other request clears it, so the positions stay valid while it lasts.
struct Cursor {
    std::vector<std::size_t> positions;
    std::size_t next = 0;
    void clear()
    {
        positions.clear();
        next = 0;
    }
};

// Forgotten when the key is unplugged (the daemon restarts).
struct Session {
    std::chrono::steady_clock::time_point plugged_in = std::chrono::steady_clock::now();
    crypto::Key key_agreement = crypto::generate_p256();
    Token token;
    int pin_failures_in_a_row = 0;
    bool power_cycle_required = false;
    std::optional<Fingerprint> enrolling; // template being enrolled
    unsigned samples_left = 0;
    Cursor rps_left;                    // enumerateRPs: each RP's first credential
    Cursor credentials_left;            // enumerateCredentials
    bool state_unsaved = false;         // the last save failed
    std::vector<Bytes> assertions_left; // getNextAssertion cursor (credential IDs)
    Bytes assertion_client_data_hash;
    std::uint8_t assertion_flags = 0;
};

struct Key {
    Config config;
    State state;
    Session session;
    // Writes the state where it is kept; empty when nothing is kept. A wrong PIN is kept
    // through it before it is answered, so that a failed save cannot give tries back.
    std::function<bool()> persist;
};

struct Reply {
    std::uint8_t status = 0;
    cbor::Item body; // null: no CBOR after the status byte
};

inline Reply fail(std::uint8_t status)
{
    return Reply{status, nullptr};
}

// What a profile speaks: CTAP 2.1 proper (PIN protocol two, tokens with permissions, settings,
// selection); credential management at all; its final (0x0A, 0x09) and preview (0x41, 0x40) bytes.
inline bool speaks_ctap21(const Config& c)
{
    return c.profile == Profile::ctap21 || c.profile == Profile::ctap21_final;
}
inline bool manages(const Config& c)
{
    return speaks_ctap21(c) || c.profile == Profile::ctap21_pre;
}
inline bool knows_final_commands(const Config& c)
{
    return speaks_ctap21(c);
}
inline bool knows_preview_commands(const Config& c)
{
    return c.profile == Profile::ctap21 || c.profile == Profile::ctap21_pre;
}

const Bytes& model_aaguid();
std::size_t discoverable_credentials(const Key& key);
std::size_t remaining_credentials(const Key& key);
// No room for one more credential made without rk (this key keeps them, wrapping none in its ID).
bool server_credentials_full(const Key& key);
// The key lists uvBioEnroll: a token from the sensor may carry the bio enrolment permission.
bool uv_bio_enroll(const Key& key);
// The RP ID as the key stores it: shortened to the configured limit.
std::string stored_rp_id(const Key& key, const std::string& rp_id);

// One CTAP2 request (command byte and CBOR) to status byte and CBOR.
Bytes handle_request(Key& key, const Bytes& request);
// True for a request that never changes the kept state (information, retries, enumerations).
bool reads_only(const Bytes& request);

Reply get_info(const Key& key);
Reply client_pin(Key& key, const cbor_item_t* params);
Reply make_credential(Key& key, const cbor_item_t* params);
Reply get_assertion(Key& key, const cbor_item_t* params);
Reply get_next_assertion(Key& key);
Reply credential_management(Key& key, const cbor_item_t* params);
Reply bio_enrollment(Key& key, const cbor_item_t* params);
Reply reset(Key& key);
Reply authenticator_config(Key& key, const cbor_item_t* params);

// Checks pinUvAuthParam over message with the current token, for the given permission.
std::uint8_t check_token(Key& key, const cbor_item_t* protocol, const cbor_item_t* param, const Bytes& message,
                         std::uint8_t needed);
bool protocol_supported(const Key& key, std::int64_t protocol);
// pinUvAuthParam of a makeCredential or getAssertion (over the client data hash) for rp_id,
// binding the token to that RP; ok when absent, and uv tells whether one was checked.
std::uint8_t check_rp_token(Key& key, const cbor_item_t* protocol, const cbor_item_t* param,
                            const Bytes& client_data_hash, const std::string& rp_id, std::uint8_t needed, bool& uv);
// A fresh token for one PIN protocol (the previous one, of either protocol, stops working).
const Bytes& issue_token(Key& key, std::int64_t protocol, std::uint8_t permissions, std::optional<std::string> rp_id);

} // namespace vkey
