#pragma once
// What makeCredential and getAssertion share: authenticator data and the options map.
#include "vkey/cbor.h"

namespace vkey::auth_data {

constexpr std::uint8_t flag_up = 0x01;
constexpr std::uint8_t flag_uv = 0x04;
constexpr std::uint8_t flag_at = 0x40;
constexpr std::uint8_t flag_ed = 0x80;

// rpIdHash, flags and the big-endian signature counter; attested data and extensions follow.
Bytes begin(const Bytes& rp_id_hash, std::uint8_t flags, std::uint32_t sign_count);
Bytes big_endian(std::uint64_t value, int width);

// An option of the request's options map (at key options_key); nullopt when absent or not a bool.
std::optional<bool> option(const cbor_item_t* params, std::int64_t options_key, std::string_view name);

} // namespace vkey::auth_data
