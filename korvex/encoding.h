// Byte strings as text and back: hex for template IDs and hashes, base64 for credential IDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

using bytes = std::vector<std::uint8_t>;

std::string hex_encode(const bytes &data);
// Either case; an odd length or a non-hex character gives nothing.
std::optional<bytes> hex_decode(std::string_view text);

// Standard alphabet with "=" padding: no white space and no ",", so it survives word splitting.
std::string base64_encode(const bytes &data);
// Accepts exactly what base64_encode writes (padding required); anything else gives nothing.
std::optional<bytes> base64_decode(std::string_view text);

} // namespace korvex
