// Everything fido2-korvex prints, as pure functions from plain data to text.
// The application reads this output; these functions are the one place that decides its shape.
#pragma once

#include "korvex/encoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex {

// -L: "<path>: vendor=0x1050, product=0x0407 (<manufacturer> <product>)", the names as visible()
// spells them, with "(" and ")" shown as "[" and "]".
struct device_entry {
    std::string path;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string manufacturer;
    std::string product_name;
    std::string serial; // the USB serial number, where the key has one
};
// Keys of one model read alike; a serial number, where there is one, tells them apart.
std::string device_line(const device_entry &device);

// -I -c: "existing rk(s): N" and "remaining rk(s): N"
struct storage_counters {
    std::uint64_t existing = 0;
    std::uint64_t remaining = 0;
};
std::string storage_report(const storage_counters &counters);

// -L -r: "NN: <rp id hash hex> = <rp id>"
// A key short of memory may store a relying party's ID cut short (CTAP 2.1 allows 32 bytes);
// its hash is still that of the full ID. Such lines end with this marker.
struct relying_party {
    bytes id_hash;
    std::optional<std::string> id;
    bool shortened = false; // the SHA-256 of id is not id_hash
};
constexpr std::string_view shortened_marker = " (shortened by the key)";
std::string relying_party_list(const std::vector<relying_party> &parties);

// -L -k: "NN: <credential id base64> <user name or (null)>"; a passkey with an empty ID is left out.
// Relying-party IDs and user names are printed whole, as visible() spells them; a user is the rest
// of the line after the one space behind the ID. "(null)" stands for no name (or an empty one); a
// name that is itself "(null)" prints as "\u{0028}null)".
struct passkey {
    bytes credential_id;
    std::optional<std::string> user_name;
};
std::string passkey_list(const std::vector<passkey> &passkeys);

// -L -e: "NN: <template id hex>: <friendly name or (null)>"
struct fingerprint_template {
    bytes id;
    std::optional<std::string> name;
};
std::string template_list(const std::vector<fingerprint_template> &templates);

// -I: "key: value" lines; what a user needs before typing a PIN comes first. Every text from the
// key is spelled as visible() does; in lists, a name's own "," and "=" are escaped as well.
struct sensor_info {
    int type = 0; // 1 touch, 2 swipe
    int max_samples = 0;
};
struct key_info {
    std::string manufacturer;
    std::string product;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    bool fido2 = true;
    std::uint8_t ctaphid_protocol = 0;
    std::uint8_t major = 0, minor = 0, build = 0;
    std::uint8_t ctaphid_flags = 0;
    std::vector<std::string> versions;
    std::vector<std::string> extensions;
    std::vector<std::string> transports;
    bytes aaguid;
    std::vector<std::pair<std::string, bool>> options;
    std::vector<std::uint8_t> pin_protocols;
    std::vector<std::pair<std::string, int>> algorithms; // type, COSE identifier
    std::uint64_t maxmsgsiz = 0;
    std::uint64_t maxcredcntlst = 0;
    std::uint64_t maxcredidlen = 0;
    std::uint64_t maxcredbloblen = 0;
    std::uint64_t maxlargeblob = 0;
    std::uint64_t fwversion = 0;
    std::uint64_t min_pin_length = 0; // 0: the key does not report it
    std::uint64_t uv_modality = 0;
    bool pin_set = false;
    bool force_pin_change = false;
    std::optional<int> pin_retries;
    std::optional<int> uv_retries;
    std::optional<sensor_info> sensor;
};
std::string info_report(const key_info &info);

// Option names a key reports for the features the tool manages.
bool has_option(const std::vector<std::pair<std::string, bool>> &options, std::string_view name);
std::optional<bool> option_value(const std::vector<std::pair<std::string, bool>> &options, std::string_view name);
bool supports_credential_management(const std::vector<std::pair<std::string, bool>> &options);
bool supports_bio_enrolment(const std::vector<std::pair<std::string, bool>> &options);
bool has_fingerprint_sensor(const key_info &info);
// The PIN length CTAP assumes when a key does not report its own minimum.
std::uint64_t effective_min_pin_length(std::uint64_t reported);

// Interactive texts.
std::string sample_feedback(std::uint8_t status);
std::string enrolment_progress(std::uint8_t status, std::uint8_t samples_left);
std::string passkey_delete_question(std::string_view rp_id, const std::optional<std::string> &user_name);
// For a passkey whose relying party the key cannot name in full: the credential ID alone.
std::string unnamed_passkey_delete_question(const bytes &credential_id);
std::string template_delete_question(const fingerprint_template &fingerprint);
// What a reset erases, said before the user confirms it.
std::string reset_warning();

// "fido2-korvex: <step>: <reason>", the form of every error line.
std::string error_line(std::string_view step, std::string_view reason);

} // namespace korvex
