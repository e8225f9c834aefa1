#include "vkey/key.h"
#include "vkey/pin_protocol.h"

namespace vkey {

bool protocol_supported(const Key& key, std::int64_t protocol)
{
    return protocol == 1 || (protocol == 2 && !key.config.fido20);
}

const Bytes& issue_token(Key& key, std::uint8_t permissions, std::optional<std::string> rp_id)
{
    Token& token = key.session.token;
    crypto::wipe(token.value);
    token.value = crypto::random_bytes(32);
    token.issued = true;
    token.permissions = permissions;
    token.rp_id = std::move(rp_id);
    return token.value;
}

std::uint8_t check_token(Key& key, const cbor_item_t* protocol, const cbor_item_t* param,
                         const Bytes& message, std::uint8_t needed)
{
    if (param == nullptr)
        return status::puat_required;
    std::optional<std::int64_t> version = cbor::as_int(protocol);
    if (!version)
        return status::missing_parameter;
    std::optional<Bytes> signature = cbor::as_bytes(param);
    if (!protocol_supported(key, *version) || !signature)
        return status::invalid_parameter;
    const Token& token = key.session.token;
    if (!token.issued || !pin_protocol::verify(*version, token.value, message, *signature)
        || (token.permissions & needed) != needed)
        return status::pin_auth_invalid;
    return status::ok;
}

} // namespace vkey
