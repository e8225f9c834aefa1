#include "vkey/credential.h"
#include "vkey/auth_data.h"
#include "vkey/key.h"

#include <algorithm>

namespace vkey {

namespace {

using namespace auth_data;

// Credentials made without rk are kept too (this key wraps no keys into their IDs), up to this.
constexpr std::size_t max_server_credentials = 1000;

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

bool excluded(const Key& key, const Bytes& rp_id_hash, const cbor_item_t* list)
{
    if (list == nullptr || !cbor_isa_array(list))
        return false;
    for (std::size_t i = 0; i < cbor_array_size(list); ++i) {
        cbor::Item entry(cbor_array_get(list, i));
        std::optional<Bytes> id = cbor::as_bytes(cbor::find(entry.get(), "id"));
        for (const Credential& c : key.state.credentials)
            if (id && c.id == *id && c.rp_id_hash == rp_id_hash)
                return true;
    }
    return false;
}

// With a PIN set the request must carry a token with mc for this RP; on success, flags gain UV.
std::uint8_t user_verification(Key& key, const cbor_item_t* params, const std::string& rp_id,
                               const Bytes& client_data_hash, std::uint8_t& flags)
{
    const cbor_item_t* param = cbor::find(params, 0x08);
    if (param == nullptr && option(params, 0x07, "uv") == true) {
        if (!key.config.sensor || key.state.fingerprints.empty())
            return status::invalid_option;
        flags |= flag_uv; // a virtual finger on the sensor
        return status::ok;
    }
    if (param == nullptr && key.state.always_uv)
        return key.state.pin ? status::puat_required : status::pin_not_set;
    if (param == nullptr)
        return key.state.pin ? status::puat_required : status::ok;
    bool uv = false;
    std::uint8_t checked = check_rp_token(key, cbor::find(params, 0x09), param, client_data_hash, rp_id,
                                          permission::make_credential, uv);
    if (uv)
        flags |= flag_uv;
    return checked;
}

// The credProtect level asked for: 1 when absent, 0 when the value is not one CTAP 2.1 defines.
std::uint8_t cred_protect(const cbor_item_t* params)
{
    const cbor_item_t* value = cbor::find(cbor::find(params, 0x06), "credProtect");
    if (value == nullptr)
        return 1;
    std::optional<std::int64_t> level = cbor::as_int(value);
    return level && *level >= 1 && *level <= 3 ? static_cast<std::uint8_t>(*level) : 0;
}

// The minPinLength extension's output: the key's minimum PIN length, only for a relying party
// that setMinPINLength allowed to read it; others get no output at all.
std::optional<unsigned> min_pin_length_output(const Key& key, const cbor_item_t* params, const std::string& rp_id)
{
    const auto& allowed = key.state.min_pin_length_rp_ids;
    if (!speaks_ctap21(key.config) || cbor::as_bool(cbor::find(cbor::find(params, 0x06), "minPinLength")) != true
        || std::find(allowed.begin(), allowed.end(), rp_id) == allowed.end())
        return std::nullopt;
    return key.state.min_pin_length;
}

} // namespace

bool server_credentials_full(const Key& key)
{
    return key.state.credentials.size() - discoverable_credentials(key) >= max_server_credentials;
}

std::string stored_rp_id(const Key& key, const std::string& rp_id)
{
    std::size_t limit = key.config.rp_id_limit;
    if (limit == 0 || rp_id.size() <= limit)
        return rp_id;
    // Cut on a UTF-8 boundary and end with U+2026, so that a reader sees it is not whole.
    static const std::string ellipsis = "\xE2\x80\xA6";
    std::size_t keep = limit - ellipsis.size();
    while (keep > 0 && (static_cast<unsigned char>(rp_id[keep]) & 0xC0) == 0x80)
        --keep;
    return rp_id.substr(0, keep) + ellipsis;
}

Reply make_credential(Key& key, const cbor_item_t* params)
{
    std::optional<Bytes> client_data_hash = cbor::as_bytes(cbor::find(params, 0x01));
    const cbor_item_t* rp = cbor::find(params, 0x02);
    const cbor_item_t* user = cbor::find(params, 0x03);
    using cbor::Type;
    if (!cbor::find(params, 0x01) || !rp || !user || !cbor::find(params, 0x04))
        return fail(status::missing_parameter);
    if (std::uint8_t s = cbor::check_types({{cbor::find(params, 0x01), Type::bytes},
                                            {rp, Type::map},
                                            {user, Type::map},
                                            {cbor::find(params, 0x04), Type::array},
                                            {cbor::find(rp, "id"), Type::text},
                                            {cbor::find(user, "id"), Type::bytes},
                                            {cbor::find(params, 0x05), Type::array, false},
                                            {cbor::find(params, 0x06), Type::map, false},
                                            {cbor::find(params, 0x07), Type::map, false},
                                            {cbor::find(params, 0x08), Type::bytes, false},
                                            {cbor::find(params, 0x09), Type::integer, false}});
        s != status::ok)
        return fail(s);
    std::optional<std::string> rp_id = cbor::as_text(cbor::find(rp, "id"));
    std::optional<Bytes> user_id = cbor::as_bytes(cbor::find(user, "id"));
    if (!client_data_hash || !rp_id || !user_id)
        return fail(status::missing_parameter);
    if (user_id->empty() || user_id->size() > 64)
        return fail(status::invalid_parameter);
    if (!offers_es256(cbor::find(params, 0x04)))
        return fail(status::unsupported_algorithm);
    if (option(params, 0x07, "up") == false)
        return fail(status::invalid_option);
    bool resident = option(params, 0x07, "rk") == true;
    std::uint8_t protection = cred_protect(params);
    if (protection == 0)
        return fail(status::invalid_parameter);

    std::uint8_t flags = flag_up | flag_at;
    if (std::uint8_t s = user_verification(key, params, *rp_id, *client_data_hash, flags); s != status::ok)
        return fail(s);
    Bytes rp_id_hash = crypto::sha256(to_bytes(*rp_id));
    if (excluded(key, rp_id_hash, cbor::find(params, 0x05)))
        return fail(status::credential_excluded);

    auto& stored = key.state.credentials;
    auto same_user = std::find_if(stored.begin(), stored.end(), [&](const Credential& c) {
        return resident && c.discoverable && c.rp_id_hash == rp_id_hash && c.user_id == *user_id;
    });
    bool full = resident ? remaining_credentials(key) == 0 : server_credentials_full(key);
    if (same_user == stored.end() && full)
        return fail(status::key_store_full);

    crypto::Key private_key = crypto::generate_p256();
    Credential credential;
    credential.id = crypto::random_bytes(32);
    credential.rp_id = stored_rp_id(key, *rp_id);
    credential.rp_id_hash = rp_id_hash;
    credential.discoverable = resident;
    credential.cred_protect = protection;
    credential.rp_name = cbor::as_text(cbor::find(rp, "name"));
    credential.user_id = *user_id;
    credential.user_name = cbor::as_text(cbor::find(user, "name"));
    credential.display_name = cbor::as_text(cbor::find(user, "displayName"));
    credential.private_key = crypto::private_key_der(private_key.get());
    fill_cache(credential, private_key.get());
    if (same_user != stored.end())
        *same_user = credential; // a new credential for the same account replaces the old
    else
        stored.push_back(credential);
    if (speaks_ctap21(key.config))
        key.session.token.permissions = 0; // a 2.1 token serves one makeCredential

    cbor::Pairs extensions;
    if (cbor::find(cbor::find(params, 0x06), "credProtect") != nullptr)
        cbor::put(extensions, "credProtect", cbor::integer(protection));
    if (std::optional<unsigned> length = min_pin_length_output(key, params, *rp_id))
        cbor::put(extensions, "minPinLength", cbor::integer(*length));
    if (!extensions.empty())
        flags |= flag_ed;
    Bytes data = auth_data::begin(rp_id_hash, flags, credential.sign_count);
    data = concat(data, model_aaguid());
    data = concat(data, big_endian(credential.id.size(), 2));
    data = concat(data, credential.id);
    data = concat(data, cbor::encode(crypto::cose_public_key(private_key.get(), -7).get()));
    if (!extensions.empty())
        data = concat(data, cbor::encode(cbor::map(std::move(extensions)).get()));

    cbor::Pairs statement;
    cbor::put(statement, "alg", cbor::integer(-7));
    cbor::put(statement, "sig", cbor::bytes(crypto::sign_es256(private_key.get(), concat(data, *client_data_hash))));
    cbor::Pairs reply;
    cbor::put(reply, 0x01, cbor::text("packed"));
    cbor::put(reply, 0x02, cbor::bytes(data));
    cbor::put(reply, 0x03, cbor::map(std::move(statement)));
    return Reply{status::ok, cbor::map(std::move(reply))};
}

} // namespace vkey
