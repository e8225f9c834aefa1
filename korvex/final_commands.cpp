#include "korvex/final_commands.h"

#include "korvex/format.h"

#include <cbor.h>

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

std::optional<std::vector<std::pair<std::string, bool>>> get_info_options(const unsigned char *answer,
                                                                          std::size_t length)
{
    constexpr std::uint64_t options_key = 0x04;
    if (length < 1 || answer[0] != 0)
        return std::nullopt;
    cbor_load_result loaded{};
    cbor_item_t *info = cbor_load(answer + 1, length - 1, &loaded);
    if (!info)
        return std::nullopt;
    std::optional<std::vector<std::pair<std::string, bool>>> options;
    if (cbor_isa_map(info) && cbor_map_is_definite(info)) {
        options.emplace();
        const cbor_pair *pairs = cbor_map_handle(info);
        for (std::size_t i = 0; i < cbor_map_size(info); ++i) {
            if (!cbor_isa_uint(pairs[i].key) || cbor_get_int(pairs[i].key) != options_key)
                continue;
            const cbor_item_t *map = pairs[i].value;
            if (!cbor_isa_map(map) || !cbor_map_is_definite(map))
                continue;
            const cbor_pair *entries = cbor_map_handle(map);
            for (std::size_t j = 0; j < cbor_map_size(map); ++j) {
                const cbor_item_t *name = entries[j].key;
                if (cbor_isa_string(name) && cbor_string_is_definite(name) && cbor_is_bool(entries[j].value))
                    options->emplace_back(
                        std::string(reinterpret_cast<const char *>(cbor_string_handle(name)), cbor_string_length(name)),
                        cbor_get_bool(entries[j].value));
            }
        }
    }
    cbor_decref(&info);
    return options;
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
