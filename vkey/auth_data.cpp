#include "vkey/auth_data.h"

namespace vkey::auth_data {

Bytes big_endian(std::uint64_t value, int width)
{
    Bytes out;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    return out;
}

Bytes begin(const Bytes& rp_id_hash, std::uint8_t flags, std::uint32_t sign_count)
{
    Bytes out = rp_id_hash;
    out.push_back(flags);
    return concat(out, big_endian(sign_count, 4));
}

std::optional<bool> option(const cbor_item_t* params, std::int64_t options_key, std::string_view name)
{
    return cbor::as_bool(cbor::find(cbor::find(params, options_key), name));
}

} // namespace vkey::auth_data
