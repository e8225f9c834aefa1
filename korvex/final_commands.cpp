#include "korvex/final_commands.h"

#include "korvex/format.h"

namespace korvex {

namespace {

constexpr unsigned char ctaphid_cbor = 0x80 | 0x10;
constexpr unsigned char credential_management_preview = 0x41;
constexpr unsigned char credential_management = 0x0A;
constexpr unsigned char bio_enrolment_preview = 0x40;
constexpr unsigned char bio_enrolment = 0x09;

// Report ID (1), channel (4), command (1), payload length (2), then the CTAP command byte.
constexpr std::size_t command_offset = 5;
constexpr std::size_t ctap_command_offset = 8;

} // namespace

bool libfido2_sends_preview_commands()
{
#ifdef KORVEX_LIBFIDO2_SENDS_PREVIEW_COMMANDS
    return true;
#else
    return false;
#endif
}

final_commands final_commands_for(const std::vector<std::pair<std::string, bool>> &options)
{
    final_commands needed;
    needed.credential_management = has_option(options, "credMgmt") && !has_option(options, "credentialMgmtPreview");
    // "bioEnroll": false still means a sensor, only without an enrolled finger.
    needed.bio_enrolment = has_option(options, "bioEnroll") && !has_option(options, "userVerificationMgmtPreview");
    return needed;
}

bool use_final_command(unsigned char *report, std::size_t length, final_commands commands)
{
    if (length <= ctap_command_offset || report[command_offset] != ctaphid_cbor)
        return false;
    const std::size_t payload = std::size_t(report[command_offset + 1]) << 8 | report[command_offset + 2];
    if (payload == 0)
        return false;
    unsigned char &command = report[ctap_command_offset];
    if (commands.credential_management && command == credential_management_preview) {
        command = credential_management;
        return true;
    }
    if (commands.bio_enrolment && command == bio_enrolment_preview) {
        command = bio_enrolment;
        return true;
    }
    return false;
}

} // namespace korvex
