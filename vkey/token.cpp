#include "vkey/key.h"
#include "vkey/pin_protocol.h"

namespace vkey {

bool protocol_supported(const Key& key, std::int64_t protocol)
{
    return protocol == 1 || (protocol == 2 && speaks_ctap21(key.config));
}

const Bytes& issue_token(Key& key, std::int64_t protocol, std::uint8_t permissions, std::optional<std::string> rp_id)
{
    Token& token = key.session.token;
    crypto::wipe(token.value);
    token.value = crypto::random_bytes(32);
    token.issued = true;
    token.permissions = permissions;
    token.rp_id = std::move(rp_id);
    token.protocol = protocol;
    return token.value;
}

std::uint8_t check_token(Key& key, const cbor_item_t* protocol, const cbor_item_t* param, const Bytes& message,
                         std::uint8_t needed)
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
    if (!token.issued || token.protocol != *version || !pin_protocol::verify(*version, token.value, message, *signature)
        || (token.permissions & needed) != needed)
        return status::pin_auth_invalid;
    return status::ok;
}

std::uint8_t check_rp_token(Key& key, const cbor_item_t* protocol, const cbor_item_t* param,
                            const Bytes& client_data_hash, const std::string& rp_id, std::uint8_t needed, bool& uv)
{
    uv = false;
    if (param == nullptr)
        return status::ok;
    // A zero-length pinUvAuthParam asks whether a PIN is set (platforms send it to find a key).
    if (cbor::as_bytes(param).value_or(Bytes{1}).empty())
        return key.state.pin ? status::pin_invalid : status::pin_not_set;
    std::uint8_t checked = check_token(key, protocol, param, client_data_hash, needed);
    if (checked != status::ok)
        return checked;
    Token& token = key.session.token;
    if (token.rp_id && *token.rp_id != rp_id)
        return status::pin_auth_invalid;
    token.rp_id = rp_id;
    uv = true;
    return status::ok;
}

} // namespace vkey
