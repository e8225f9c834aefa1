#include "vkey/auth_data.h"
#include "vkey/key.h"

#include <algorithm>

namespace vkey {

namespace {

using namespace auth_data;

constexpr std::uint8_t user_verification_optional_with_list = 2;
constexpr std::uint8_t user_verification_required = 3;

Credential* find_credential(Key& key, const Bytes& id)
{
    for (Credential& c : key.state.credentials)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The credentials this request may use, first to answer first: from the allow list when there
// is one, else the RP's discoverable credentials, newest first; credProtect filters both.
std::vector<Bytes> applicable(const Key& key, const Bytes& rp_id_hash, const cbor_item_t* allow_list, bool uv)
{
    std::vector<Bytes> ids;
    auto allowed = [&](const Credential& c) {
        if (c.rp_id_hash != rp_id_hash)
            return false;
        if (c.cred_protect == user_verification_required)
            return uv;
        return allow_list != nullptr || uv || c.cred_protect < user_verification_optional_with_list;
    };
    if (allow_list != nullptr) {
        for (std::size_t i = 0; i < cbor_array_size(allow_list); ++i) {
            cbor::Item entry(cbor_array_get(allow_list, i));
            std::optional<Bytes> id = cbor::as_bytes(cbor::find(entry.get(), "id"));
            for (const Credential& c : key.state.credentials)
                if (id && c.id == *id && allowed(c))
                    return {c.id}; // the first match answers alone
        }
        return ids;
    }
    for (auto c = key.state.credentials.rbegin(); c != key.state.credentials.rend(); ++c)
        if (c->discoverable && allowed(*c))
            ids.push_back(c->id);
    return ids;
}

Reply assertion_reply(Key& key, Credential& c, std::optional<std::size_t> total)
{
    Session& session = key.session;
    crypto::Key private_key = crypto::private_key_from_der(c.private_key);
    if (!private_key)
        return fail(status::other);
    c.sign_count += 1;
    Bytes data = auth_data::begin(c.rp_id_hash, session.assertion_flags, c.sign_count);
    cbor::Pairs descriptor;
    cbor::put(descriptor, "id", cbor::bytes(c.id));
    cbor::put(descriptor, "type", cbor::text("public-key"));
    cbor::Pairs reply;
    cbor::put(reply, 0x01, cbor::map(std::move(descriptor)));
    cbor::put(reply, 0x02, cbor::bytes(data));
    cbor::put(reply, 0x03,
              cbor::bytes(crypto::sign_es256(private_key.get(), concat(data, session.assertion_client_data_hash))));
    if (c.discoverable) {
        // Names only after user verification; the user handle always.
        cbor::Pairs user;
        cbor::put(user, "id", cbor::bytes(c.user_id));
        if ((session.assertion_flags & flag_uv) && c.user_name)
            cbor::put(user, "name", cbor::text(*c.user_name));
        if ((session.assertion_flags & flag_uv) && c.display_name)
            cbor::put(user, "displayName", cbor::text(*c.display_name));
        cbor::put(reply, 0x04, cbor::map(std::move(user)));
    }
    if (total)
        cbor::put(reply, 0x05, cbor::integer(static_cast<std::int64_t>(*total)));
    return Reply{status::ok, cbor::map(std::move(reply))};
}

} // namespace

Reply get_assertion(Key& key, const cbor_item_t* params)
{
    using cbor::Type;
    if (!cbor::find(params, 0x01) || !cbor::find(params, 0x02))
        return fail(status::missing_parameter);
    if (std::uint8_t s = cbor::check_types({{cbor::find(params, 0x01), Type::text},
                                            {cbor::find(params, 0x02), Type::bytes},
                                            {cbor::find(params, 0x03), Type::array, false},
                                            {cbor::find(params, 0x04), Type::map, false},
                                            {cbor::find(params, 0x05), Type::map, false},
                                            {cbor::find(params, 0x06), Type::bytes, false},
                                            {cbor::find(params, 0x07), Type::integer, false}});
        s != status::ok)
        return fail(s);
    std::optional<std::string> rp_id = cbor::as_text(cbor::find(params, 0x01));
    std::optional<Bytes> client_data_hash = cbor::as_bytes(cbor::find(params, 0x02));
    if (!rp_id || !client_data_hash)
        return fail(status::missing_parameter);
    const cbor_item_t* allow_list = cbor::find(params, 0x03);
    if (allow_list != nullptr && cbor_array_size(allow_list) == 0)
        allow_list = nullptr; // an empty list asks for discoverable credentials

    std::uint8_t flags = option(params, 0x05, "up") == false ? 0 : flag_up;
    bool uv = false;
    const cbor_item_t* param = cbor::find(params, 0x06);
    if (param == nullptr && option(params, 0x05, "uv") == true) {
        if (!key.config.sensor || key.state.fingerprints.empty())
            return fail(status::invalid_option);
        uv = true; // a virtual finger on the sensor
    } else if (std::uint8_t s = check_rp_token(key, cbor::find(params, 0x07), param, *client_data_hash, *rp_id,
                                               permission::get_assertion, uv);
               s != status::ok) {
        return fail(s);
    }
    if (!uv && key.state.always_uv)
        return fail(key.state.pin ? status::puat_required : status::pin_not_set);
    if (uv)
        flags |= flag_uv;

    std::vector<Bytes> ids = applicable(key, crypto::sha256(to_bytes(*rp_id)), allow_list, uv);
    if (ids.empty())
        return fail(status::no_credentials);
    Session& session = key.session;
    session.assertion_client_data_hash = *client_data_hash;
    session.assertion_flags = flags;
    session.assertions_left.assign(ids.begin() + 1, ids.end());
    std::optional<std::size_t> total;
    if (ids.size() > 1)
        total = ids.size();
    return assertion_reply(key, *find_credential(key, ids.front()), total);
}

Reply get_next_assertion(Key& key)
{
    Session& session = key.session;
    if (session.assertions_left.empty())
        return fail(status::not_allowed);
    Bytes id = session.assertions_left.front();
    session.assertions_left.erase(session.assertions_left.begin());
    Credential* c = find_credential(key, id);
    return c ? assertion_reply(key, *c, std::nullopt) : fail(status::not_allowed);
}

} // namespace vkey
