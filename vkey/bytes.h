#pragma once
// Byte strings as the key's protocol code passes them around.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vkey {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace vkey
