#pragma once
// keymoss-vkey's command line.
#include "vkey/profile.h"

#include <optional>
#include <string>
#include <vector>

namespace vkey {

struct Options {
    int port = 0;           // 0: any free port
    bool pty = false;       // --pty: reports on a pseudo-terminal, no UDP port
    std::string state_path; // empty: nothing kept across restarts
    Profile profile = Profile::ctap21;
    bool no_sensor = false;
    std::optional<std::string> pin; // these shape a new key; a loaded state file wins
    bool seed_demo = false;
    unsigned seed_rps = 0; // --seed RPSxCREDS: RPS relying parties, CREDS passkeys each
    unsigned seed_per_rp = 0;
    unsigned min_pin_length = 4;
    bool force_pin_change = false;
    unsigned samples = 3;
    unsigned max_credentials = 25;
    unsigned reset_window = 10;   // seconds after start in which a reset is accepted
    unsigned rp_id_limit = 0;     // 0: RP IDs are stored whole
    unsigned answer_delay_ms = 0; // every CBOR answer this late, keepalives meanwhile
    std::string manufacturer = "Keymoss";
    std::string product = "Virtual Key";
    std::string serial;               // a USB serial number; empty: the key has none
    bool empty_rp_answer = false;     // --quirk empty-rp-answer
    bool empty_credential_id = false; // --quirk empty-credential-id
    bool help = false;
};

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);
std::string usage();

} // namespace vkey
