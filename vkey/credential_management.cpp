#include "vkey/credential.h"
#include "vkey/key.h"

#include <string_view>
#include <unordered_set>

namespace vkey {

namespace {

namespace sub {
constexpr std::int64_t get_creds_metadata = 0x01;
constexpr std::int64_t enumerate_rps_begin = 0x02;
constexpr std::int64_t enumerate_rps_next = 0x03;
constexpr std::int64_t enumerate_credentials_begin = 0x04;
constexpr std::int64_t enumerate_credentials_next = 0x05;
constexpr std::int64_t delete_credential = 0x06;
constexpr std::int64_t update_user_information = 0x07;
} // namespace sub

// Only discoverable credentials are managed; the others live in the RPs' own records.
bool listed(const Credential& c, const Bytes& rp_id_hash)
{
    return c.discoverable && c.rp_id_hash == rp_id_hash;
}

bool bound_elsewhere(const Token& token, const Bytes& rp_id_hash)
{
    return token.rp_id && crypto::sha256(to_bytes(*token.rp_id)) != rp_id_hash;
}

// The RP as stored (its ID maybe shortened) with the hash of its full ID.
Reply rp_reply(const Credential& first, std::optional<std::size_t> total)
{
    cbor::Pairs rp;
    cbor::put(rp, "id", cbor::text(first.rp_id));
    if (first.rp_name)
        cbor::put(rp, "name", cbor::text(*first.rp_name));
    cbor::Pairs pairs;
    cbor::put(pairs, 0x03, cbor::map(std::move(rp)));
    cbor::put(pairs, 0x04, cbor::bytes(first.rp_id_hash));
    if (total)
        cbor::put(pairs, 0x05, cbor::integer(static_cast<std::int64_t>(*total)));
    return Reply{status::ok, cbor::map(std::move(pairs))};
}

Reply credential_reply(Credential& c, std::optional<std::size_t> total)
{
    cbor::Pairs user;
    cbor::put(user, "id", cbor::bytes(c.user_id));
    if (c.user_name)
        cbor::put(user, "name", cbor::text(*c.user_name));
    if (c.display_name)
        cbor::put(user, "displayName", cbor::text(*c.display_name));
    cbor::Pairs descriptor;
    cbor::put(descriptor, "id", cbor::bytes(c.id));
    cbor::put(descriptor, "type", cbor::text("public-key"));
    cbor::Pairs pairs;
    cbor::put(pairs, 0x06, cbor::map(std::move(user)));
    cbor::put(pairs, 0x07, cbor::map(std::move(descriptor)));
    if (const Bytes& point = public_key(c); !point.empty())
        cbor::put(pairs, 0x08, crypto::cose_public_key(point, -7));
    if (total)
        cbor::put(pairs, 0x09, cbor::integer(static_cast<std::int64_t>(*total)));
    cbor::put(pairs, 0x0A, cbor::integer(c.cred_protect));
    return Reply{status::ok, cbor::map(std::move(pairs))};
}

// The position of each relying party's first discoverable credential, in the order they were
// stored. Parties are told apart by the hashes of their full IDs: two shortened IDs may be equal.
std::vector<std::size_t> relying_parties(const Key& key)
{
    const std::vector<Credential>& stored = key.state.credentials;
    std::vector<std::size_t> firsts;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const Bytes& hash = stored[i].rp_id_hash;
        std::string_view hash_key(reinterpret_cast<const char*>(hash.data()), hash.size());
        if (stored[i].discoverable && seen.insert(hash_key).second)
            firsts.push_back(i);
    }
    return firsts;
}

Credential* find_credential(Key& key, const Bytes& id)
{
    for (Credential& c : key.state.credentials)
        if (c.id == id && c.discoverable)
            return &c;
    return nullptr;
}

Reply enumerate_credentials(Key& key, const cbor_item_t* sub_params)
{
    std::optional<Bytes> rp_hash = cbor::as_bytes(cbor::find(sub_params, 0x01));
    if (!rp_hash)
        return fail(status::missing_parameter);
    if (bound_elsewhere(key.session.token, *rp_hash))
        return fail(status::pin_auth_invalid);
    std::vector<Credential>& stored = key.state.credentials;
    std::vector<std::size_t> matching;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (listed(stored[i], *rp_hash))
            matching.push_back(i);
    if (matching.empty())
        return fail(status::no_credentials);
    key.session.credentials_left = Cursor{matching, 1};
    if (key.config.empty_credential_id) {
        Credential unnamed = stored[matching.front()];
        unnamed.id.clear();
        return credential_reply(unnamed, matching.size());
    }
    return credential_reply(stored[matching.front()], matching.size());
}

// deleteCredential and updateUserInformation name a credential of the token's RP, if bound.
Credential* named_credential(Key& key, const cbor_item_t* sub_params, std::uint8_t& failure)
{
    std::optional<Bytes> id = cbor::as_bytes(cbor::find(cbor::find(sub_params, 0x02), "id"));
    Credential* c = id ? find_credential(key, *id) : nullptr;
    failure = !id ? status::missing_parameter : !c ? status::no_credentials : status::ok;
    if (c && bound_elsewhere(key.session.token, c->rp_id_hash)) {
        failure = status::pin_auth_invalid;
        return nullptr;
    }
    return c;
}

Reply update_user(Key& key, const cbor_item_t* sub_params)
{
    std::uint8_t failure = status::ok;
    Credential* c = named_credential(key, sub_params, failure);
    const cbor_item_t* user = cbor::find(sub_params, 0x03);
    if (c && !user)
        return fail(status::missing_parameter);
    if (!c)
        return fail(failure);
    if (cbor::as_bytes(cbor::find(user, "id")) != c->user_id)
        return fail(status::invalid_parameter);
    c->user_name = cbor::as_text(cbor::find(user, "name"));
    c->display_name = cbor::as_text(cbor::find(user, "displayName"));
    return Reply{};
}

// The next relying party or credential of an enumeration begun before.
Reply next_in(Key& key, Cursor& cursor, bool rp)
{
    std::vector<Credential>& stored = key.state.credentials;
    if (cursor.next >= cursor.positions.size() || cursor.positions[cursor.next] >= stored.size())
        return fail(status::not_allowed);
    Credential& c = stored[cursor.positions[cursor.next++]];
    return rp ? rp_reply(c, std::nullopt) : credential_reply(c, std::nullopt);
}

} // namespace

Reply credential_management(Key& key, const cbor_item_t* params)
{
    std::optional<std::int64_t> subcommand = cbor::as_int(cbor::find(params, 0x01));
    if (!subcommand)
        return fail(status::missing_parameter);
    Session& session = key.session;
    if (*subcommand == sub::enumerate_rps_next)
        return next_in(key, session.rps_left, true);
    if (*subcommand == sub::enumerate_credentials_next)
        return next_in(key, session.credentials_left, false);
    session.rps_left.clear();
    session.credentials_left.clear();
    if (*subcommand < sub::get_creds_metadata || *subcommand > sub::update_user_information)
        return fail(status::invalid_subcommand);

    // pinUvAuthParam covers the subcommand byte and the subcommand parameters as sent.
    const cbor_item_t* sub_params = cbor::find(params, 0x02);
    Bytes message{static_cast<std::uint8_t>(*subcommand)};
    if (sub_params != nullptr)
        message = concat(message, cbor::encode(sub_params));
    std::uint8_t checked = check_token(key, cbor::find(params, 0x03), cbor::find(params, 0x04), message,
                                       permission::credential_management);
    if (checked != status::ok)
        return fail(checked);
    bool bound = key.session.token.rp_id.has_value();

    switch (*subcommand) {
    case sub::get_creds_metadata: {
        if (bound)
            return fail(status::pin_auth_invalid);
        cbor::Pairs pairs;
        cbor::put(pairs, 0x01, cbor::integer(static_cast<std::int64_t>(discoverable_credentials(key))));
        cbor::put(pairs, 0x02, cbor::integer(static_cast<std::int64_t>(remaining_credentials(key))));
        return Reply{status::ok, cbor::map(std::move(pairs))};
    }
    case sub::enumerate_rps_begin: {
        if (bound)
            return fail(status::pin_auth_invalid);
        std::vector<std::size_t> firsts = relying_parties(key);
        if (firsts.empty())
            return key.config.empty_rp_answer ? Reply{} : fail(status::no_credentials);
        session.rps_left = Cursor{firsts, 1};
        return rp_reply(key.state.credentials[firsts.front()], firsts.size());
    }
    case sub::enumerate_credentials_begin:
        return enumerate_credentials(key, sub_params);
    case sub::delete_credential: {
        std::uint8_t failure = status::ok;
        Credential* c = named_credential(key, sub_params, failure);
        if (!c)
            return fail(failure);
        auto& stored = key.state.credentials;
        stored.erase(stored.begin() + (c - stored.data()));
        return Reply{};
    }
    default:
        return update_user(key, sub_params);
    }
}

} // namespace vkey
