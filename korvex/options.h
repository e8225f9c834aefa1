// The command line of fido2-korvex: a fixed set of word orders, the device string always last.
#pragma once

#include "korvex/encoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

enum class operation {
    help,
    list_devices,
    info,
    storage,
    list_relying_parties,
    list_passkeys,
    list_templates,
    set_pin,
    change_pin,
    delete_passkey,
    enrol,
    delete_template,
    rename_template,
    reset,
    always_uv,
    min_pin_length,
    force_pin_change,
};

struct options {
    operation op = operation::help;
    std::string device;
    std::string rp_id;
    bytes credential_id;
    bytes template_id;
    std::string template_name;
    bool always_uv_on = false;
    std::uint64_t min_pin_length = 0;
    std::vector<std::string> rp_ids; // relying parties allowed to read the minimum PIN length
    // Position of the PIN word after "-w" in the argument list, or -1; the PIN itself is never
    // copied here, so the caller can take it out of argv and wipe it.
    int pin_argument = -1;
    // "--pin-stdin" stood before the device: the PIN comes on standard input.
    bool pin_from_input = false;
};

struct parse_result {
    std::optional<options> parsed;
    std::string error; // one line, never quoting an argument (it could be a PIN)
};

// args: the words after the program name.
parse_result parse_options(const std::vector<std::string_view> &args);

std::string usage_text();

} // namespace korvex
