#include "vkey/credential.h"
#include "vkey/key.h"

#include <algorithm>

namespace vkey {

namespace {

constexpr std::uint8_t flag_up = 0x01;
constexpr std::uint8_t flag_uv = 0x04;
constexpr std::uint8_t flag_at = 0x40;

bool offers_es256(const cbor_item_t* list)
{
    if (list == nullptr || !cbor_isa_array(list))
        return false;
    for (std::size_t i = 0; i < cbor_array_size(list); ++i) {
        cbor::Item entry(cbor_array_get(list, i));
        if (cbor::as_int(cbor::find(entry.get(), "alg")) == -7
            && cbor::as_text(cbor::find(entry.get(), "type")) == "public-key")
            return true;
    }
    return false;
}

bool excluded(const Key& key, const std::string& rp_id, const cbor_item_t* list)
{
    if (list == nullptr || !cbor_isa_array(list))
        return false;
    for (std::size_t i = 0; i < cbor_array_size(list); ++i) {
        cbor::Item entry(cbor_array_get(list, i));
        std::optional<Bytes> id = cbor::as_bytes(cbor::find(entry.get(), "id"));
        for (const Credential& c : key.state.credentials)
            if (id && c.id == *id && c.rp_id == rp_id)
                return true;
    }
    return false;
}

std::optional<bool> option(const cbor_item_t* params, std::string_view name)
{
    return cbor::as_bool(cbor::find(cbor::find(params, 0x07), name));
}

// With a PIN set the request must carry a token with mc for this RP; on success, flags gain UV.
std::uint8_t user_verification(Key& key, const cbor_item_t* params, const std::string& rp_id,
                               const Bytes& client_data_hash, std::uint8_t& flags)
{
    const cbor_item_t* param = cbor::find(params, 0x08);
    if (param != nullptr && cbor::as_bytes(param).value_or(Bytes{1}).empty())
        return key.state.pin ? status::pin_invalid : status::pin_not_set;
    if (param == nullptr && option(params, "uv") == true) {
        if (key.config.fido20 || !key.config.sensor || key.state.fingerprints.empty())
            return status::invalid_option;
        flags |= flag_uv;   // a virtual finger on the sensor
        return status::ok;
    }
    if (param == nullptr && key.state.always_uv)
        return key.state.pin ? status::puat_required : status::pin_not_set;
    if (param == nullptr)
        return key.state.pin ? status::puat_required : status::ok;
    std::uint8_t checked = check_token(key, cbor::find(params, 0x09), param, client_data_hash,
                                       permission::make_credential);
    if (checked != status::ok)
        return checked;
    Token& token = key.session.token;
    if (token.rp_id && *token.rp_id != rp_id)
        return status::pin_auth_invalid;
    token.rp_id = rp_id;
    flags |= flag_uv;
    return status::ok;
}

Bytes big_endian(std::uint64_t value, int width)
{
    Bytes out;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    return out;
}

} // namespace

Reply make_credential(Key& key, const cbor_item_t* params)
{
    std::optional<Bytes> client_data_hash = cbor::as_bytes(cbor::find(params, 0x01));
    const cbor_item_t* rp = cbor::find(params, 0x02);
    const cbor_item_t* user = cbor::find(params, 0x03);
    std::optional<std::string> rp_id = cbor::as_text(cbor::find(rp, "id"));
    std::optional<Bytes> user_id = cbor::as_bytes(cbor::find(user, "id"));
    if (!client_data_hash || !rp_id || !user_id || cbor::find(params, 0x04) == nullptr)
        return fail(status::missing_parameter);
    if (user_id->empty() || user_id->size() > 64)
        return fail(status::invalid_parameter);
    if (!offers_es256(cbor::find(params, 0x04)))
        return fail(status::unsupported_algorithm);
    if (option(params, "up") == false)
        return fail(status::invalid_option);
    if (option(params, "rk") != true)
        return fail(status::unsupported_option);   // this key stores every credential it makes

    std::uint8_t flags = flag_up | flag_at;
    if (std::uint8_t s = user_verification(key, params, *rp_id, *client_data_hash, flags);
        s != status::ok)
        return fail(s);
    if (excluded(key, *rp_id, cbor::find(params, 0x05)))
        return fail(status::credential_excluded);

    auto& stored = key.state.credentials;
    auto same_user = std::find_if(stored.begin(), stored.end(), [&](const Credential& c) {
        return c.rp_id == *rp_id && c.user_id == *user_id;
    });
    if (same_user == stored.end() && stored.size() >= key.config.max_credentials)
        return fail(status::key_store_full);

    crypto::Key private_key = crypto::generate_p256();
    Credential credential;
    credential.id = crypto::random_bytes(32);
    credential.rp_id = *rp_id;
    credential.rp_name = cbor::as_text(cbor::find(rp, "name"));
    credential.user_id = *user_id;
    credential.user_name = cbor::as_text(cbor::find(user, "name"));
    credential.display_name = cbor::as_text(cbor::find(user, "displayName"));
    credential.private_key = crypto::private_key_der(private_key.get());
    fill_cache(credential, private_key.get());
    if (same_user != stored.end())
        *same_user = credential;   // a new credential for the same account replaces the old
    else
        stored.push_back(credential);
    if (!key.config.fido20)
        key.session.token.permissions = 0;   // a 2.1 token serves one makeCredential

    Bytes auth_data = crypto::sha256(to_bytes(*rp_id));
    auth_data.push_back(flags);
    auth_data = concat(auth_data, big_endian(credential.sign_count, 4));
    auth_data = concat(auth_data, model_aaguid());
    auth_data = concat(auth_data, big_endian(credential.id.size(), 2));
    auth_data = concat(auth_data, credential.id);
    auth_data = concat(auth_data, cbor::encode(crypto::cose_public_key(private_key.get(), -7).get()));

    cbor::Pairs statement;
    cbor::put(statement, "alg", cbor::integer(-7));
    cbor::put(statement, "sig",
              cbor::bytes(crypto::sign_es256(private_key.get(), concat(auth_data, *client_data_hash))));
    cbor::Pairs reply;
    cbor::put(reply, 0x01, cbor::text("packed"));
    cbor::put(reply, 0x02, cbor::bytes(auth_data));
    cbor::put(reply, 0x03, cbor::map(std::move(statement)));
    return Reply{status::ok, cbor::map(std::move(reply))};
}

} // namespace vkey
