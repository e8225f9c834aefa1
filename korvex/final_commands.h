// Keys that speak only the final CTAP 2.1 credential-management and bio-enrolment commands.
// libfido2 before 1.15 always sends the preview command bytes (0x41, 0x40); such keys refuse
// them. The transport replaces the byte in the outgoing report for those keys only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

struct final_commands {
    bool credential_management = false; // 0x41 goes out as 0x0A
    bool bio_enrolment = false;         // 0x40 goes out as 0x09
    bool any() const { return credential_management || bio_enrolment; }
};

// Whether the linked libfido2 sends only the preview bytes (decided when the tool is built).
bool libfido2_sends_preview_commands();

// What a key with these getInfo options needs: the final command where it advertises the
// final option ("credMgmt", "bioEnroll") and not the preview one.
final_commands final_commands_for(const std::vector<std::pair<std::string, bool>> &options);

// The options of a getInfo answer as the key sends it (status byte, then the CBOR map), in the
// key's order; nothing when the status is not success or the map cannot be read.
std::optional<std::vector<std::pair<std::string, bool>>> get_info_options(const unsigned char *answer,
                                                                          std::size_t length);

// Rewrites one report as libfido2 hands it to the write function (report ID, then a CTAPHID
// frame): in the first frame of a CTAPHID_CBOR message, a preview command byte the key does
// not know becomes the final one. Every other report is left as it is. True when changed.
bool use_final_command(unsigned char *report, std::size_t length, final_commands commands);

} // namespace korvex
