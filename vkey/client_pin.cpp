#include "vkey/key.h"
#include "vkey/pin_protocol.h"

#include <algorithm>

namespace vkey {

namespace {

namespace sub {
constexpr std::int64_t get_pin_retries = 0x01;
constexpr std::int64_t get_key_agreement = 0x02;
constexpr std::int64_t set_pin = 0x03;
constexpr std::int64_t change_pin = 0x04;
constexpr std::int64_t get_pin_token = 0x05;
constexpr std::int64_t get_token_using_uv = 0x06;
constexpr std::int64_t get_uv_retries = 0x07;
constexpr std::int64_t get_token_using_pin = 0x09;
} // namespace sub

constexpr std::size_t padded_pin_len = 64;
constexpr std::size_t max_pin_bytes = 63;
constexpr int failures_before_replug = 3;

// One request's parameters, by their clientPIN keys.
struct Request {
    const cbor_item_t* params;
    std::int64_t protocol = 0;
    Bytes secret;
    const cbor_item_t* get(std::int64_t k) const { return cbor::find(params, k); }
    Bytes bytes(std::int64_t k) const { return cbor::as_bytes(get(k)).value_or(Bytes{}); }
};

bool has_all(const Request& r, std::initializer_list<std::int64_t> keys)
{
    return std::all_of(keys.begin(), keys.end(), [&](std::int64_t k) { return r.get(k) != nullptr; });
}

std::uint8_t agree(Key& key, Request& r)
{
    std::optional<Bytes> secret = pin_protocol::shared_secret(r.protocol, key.session.key_agreement.get(), r.get(0x03));
    if (!secret)
        return status::invalid_parameter;
    r.secret = std::move(*secret);
    return status::ok;
}

std::uint8_t blocked(const Key& key)
{
    if (key.state.pin_retries == 0)
        return status::pin_blocked;
    return key.session.power_cycle_required ? status::pin_auth_blocked : status::ok;
}

// Verifies pinHashEnc against the stored PIN, counting the try as a real key does.
std::uint8_t check_pin(Key& key, const Request& r)
{
    std::optional<Bytes> hash = pin_protocol::decrypt(r.protocol, r.secret, r.bytes(0x06));
    if (!hash || hash->size() != 16)
        return status::invalid_parameter;
    // While the key cannot keep its state, no PIN is checked: a failed try it could not keep
    // would come back at the next plug-in.
    if (key.session.state_unsaved && !(key.persist && key.persist()))
        return status::other;
    key.session.state_unsaved = false;
    if (pin_hash_matches(*key.state.pin, *hash)) {
        key.state.pin_retries = max_pin_retries;
        key.session.pin_failures_in_a_row = 0;
        return status::ok;
    }
    // A wrong PIN is counted where it is kept before the client hears of it.
    key.state.pin_retries -= 1;
    if (key.persist && !key.persist()) {
        key.session.state_unsaved = true;
        return status::other;
    }
    key.session.key_agreement = crypto::generate_p256();
    key.session.pin_failures_in_a_row += 1;
    if (key.state.pin_retries == 0)
        return status::pin_blocked;
    if (key.session.pin_failures_in_a_row >= failures_before_replug) {
        key.session.power_cycle_required = true;
        return status::pin_auth_blocked;
    }
    return status::pin_invalid;
}

// Decrypts newPinEnc into the 16-byte hash of the new PIN, enforcing the PIN policy.
std::uint8_t new_pin_hash(const Key& key, const Request& r, Bytes& hash, unsigned& length)
{
    std::optional<Bytes> padded = pin_protocol::decrypt(r.protocol, r.secret, r.bytes(0x05));
    if (!padded || padded->size() != padded_pin_len)
        return status::invalid_parameter;
    auto end = std::find(padded->begin(), padded->end(), 0);
    std::string_view pin(reinterpret_cast<const char*>(padded->data()),
                         static_cast<std::size_t>(end - padded->begin()));
    std::size_t code_points = static_cast<std::size_t>(
        std::count_if(pin.begin(), pin.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    bool allowed = pin.size() <= max_pin_bytes && code_points >= key.state.min_pin_length;
    if (allowed) {
        hash = pin_hash(pin);
        length = static_cast<unsigned>(code_points);
    }
    crypto::wipe(*padded);
    return allowed ? status::ok : status::pin_policy_violation;
}

Reply token_reply(const Request& r, const Bytes& token)
{
    cbor::Pairs pairs;
    cbor::put(pairs, 0x02, cbor::bytes(pin_protocol::encrypt(r.protocol, r.secret, token)));
    return Reply{status::ok, cbor::map(std::move(pairs))};
}

Reply set_pin(Key& key, Request& r)
{
    if (key.state.pin)
        return fail(status::pin_auth_invalid); // a PIN is changed, never set again
    if (!has_all(r, {0x03, 0x04, 0x05}))
        return fail(status::missing_parameter);
    if (std::uint8_t s = agree(key, r); s != status::ok)
        return fail(s);
    if (!pin_protocol::verify(r.protocol, r.secret, r.bytes(0x05), r.bytes(0x04)))
        return fail(status::pin_auth_invalid);
    Bytes hash;
    unsigned length = 0;
    if (std::uint8_t s = new_pin_hash(key, r, hash, length); s != status::ok)
        return fail(s);
    key.state.pin = seal_pin_hash(hash);
    key.state.pin_length = length;
    key.state.pin_retries = max_pin_retries;
    return Reply{};
}

Reply change_pin(Key& key, Request& r)
{
    if (!key.state.pin)
        return fail(status::pin_not_set);
    if (!has_all(r, {0x03, 0x04, 0x05, 0x06}))
        return fail(status::missing_parameter);
    if (std::uint8_t s = blocked(key); s != status::ok)
        return fail(s);
    if (std::uint8_t s = agree(key, r); s != status::ok)
        return fail(s);
    if (!pin_protocol::verify(r.protocol, r.secret, concat(r.bytes(0x05), r.bytes(0x06)), r.bytes(0x04)))
        return fail(status::pin_auth_invalid);
    if (std::uint8_t s = check_pin(key, r); s != status::ok)
        return fail(s);
    Bytes hash;
    unsigned length = 0;
    if (std::uint8_t s = new_pin_hash(key, r, hash, length); s != status::ok)
        return fail(s);
    if (key.state.force_pin_change && pin_hash_matches(*key.state.pin, hash))
        return fail(status::pin_policy_violation);
    key.state.pin = seal_pin_hash(hash);
    key.state.pin_length = length;
    key.state.force_pin_change = false;
    key.session.token.issued = false;
    return Reply{};
}

// getPinToken and getPinUvAuthTokenUsingPinWithPermissions.
Reply token_using_pin(Key& key, Request& r, std::uint8_t permissions, std::optional<std::string> rp_id)
{
    if (!key.state.pin)
        return fail(status::pin_not_set);
    if (std::uint8_t s = blocked(key); s != status::ok)
        return fail(s);
    if (std::uint8_t s = agree(key, r); s != status::ok)
        return fail(s);
    if (std::uint8_t s = check_pin(key, r); s != status::ok)
        return fail(s);
    if (key.state.force_pin_change)
        return fail(status::pin_policy_violation);
    return token_reply(r, issue_token(key, r.protocol, permissions, std::move(rp_id)));
}

// The permissions a request asks for; status when it may not have them. Bits CTAP 2.1 does
// not define are ignored; defined ones this key does not offer are refused.
std::uint8_t requested_permissions(const Key& key, const Request& r, bool by_uv, std::uint8_t& permissions)
{
    std::optional<std::int64_t> asked = cbor::as_int(r.get(0x09));
    if (!asked)
        return status::missing_parameter;
    bool bio = key.config.sensor && (!by_uv || uv_bio_enroll(key));
    std::int64_t allowed = permission::make_credential | permission::get_assertion | permission::credential_management
                           | (bio ? permission::bio_enrollment : 0) | permission::authenticator_config;
    std::int64_t defined = *asked & permission::defined;
    if (*asked == 0)
        return status::invalid_parameter;
    if ((defined & ~allowed) != 0)
        return status::unauthorized_permission;
    permissions = static_cast<std::uint8_t>(defined);
    return status::ok;
}

// The sensor always recognises an enrolled finger: a virtual touch.
Reply token_using_uv(Key& key, Request& r)
{
    std::uint8_t permissions = 0;
    if (!has_all(r, {0x03}))
        return fail(status::missing_parameter);
    if (std::uint8_t s = requested_permissions(key, r, true, permissions); s != status::ok)
        return fail(s);
    if (key.state.fingerprints.empty())
        return fail(status::not_allowed);
    if (key.state.uv_retries == 0)
        return fail(status::uv_blocked);
    if (std::uint8_t s = agree(key, r); s != status::ok)
        return fail(s);
    key.state.uv_retries = max_uv_retries;
    return token_reply(r, issue_token(key, r.protocol, permissions, cbor::as_text(r.get(0x0A))));
}

Reply retries(const Key& key, std::int64_t field, int count)
{
    cbor::Pairs pairs;
    cbor::put(pairs, field, cbor::integer(count));
    if (field == 0x03 && speaks_ctap21(key.config))
        cbor::put(pairs, 0x04, cbor::boolean(key.session.power_cycle_required));
    return Reply{status::ok, cbor::map(std::move(pairs))};
}

} // namespace

Reply client_pin(Key& key, const cbor_item_t* params)
{
    Request r{params, 0, {}};
    std::optional<std::int64_t> subcommand = cbor::as_int(r.get(0x02));
    if (!subcommand)
        return fail(status::missing_parameter);
    bool fido21 = speaks_ctap21(key.config);
    bool uv = fido21 && key.config.sensor;
    if (*subcommand == sub::get_pin_retries)
        return retries(key, 0x03, key.state.pin_retries);
    if (*subcommand == sub::get_uv_retries && uv)
        return retries(key, 0x05, key.state.uv_retries);

    std::optional<std::int64_t> protocol = cbor::as_int(r.get(0x01));
    if (!protocol)
        return fail(status::missing_parameter);
    if (!protocol_supported(key, *protocol))
        return fail(status::invalid_parameter);
    r.protocol = *protocol;
    switch (*subcommand) {
    case sub::get_key_agreement: {
        cbor::Pairs pairs;
        cbor::put(pairs, 0x01, crypto::cose_public_key(key.session.key_agreement.get(), -25));
        return Reply{status::ok, cbor::map(std::move(pairs))};
    }
    case sub::set_pin:
        return set_pin(key, r);
    case sub::change_pin:
        return change_pin(key, r);
    case sub::get_pin_token:
        if (!has_all(r, {0x03, 0x06}))
            return fail(status::missing_parameter);
        if (fido21 && (r.get(0x09) || r.get(0x0A)))
            return fail(status::invalid_parameter);
        // Tokens of the 2.1 preview carry no permissions: one serves every command.
        return token_using_pin(key, r,
                               key.config.profile == Profile::ctap21_pre
                                   ? permission::defined
                                   : permission::make_credential | permission::get_assertion,
                               std::nullopt);
    case sub::get_token_using_pin: {
        if (!fido21)
            break;
        std::uint8_t permissions = 0;
        if (!has_all(r, {0x03, 0x06}))
            return fail(status::missing_parameter);
        if (std::uint8_t s = requested_permissions(key, r, false, permissions); s != status::ok)
            return fail(s);
        return token_using_pin(key, r, permissions, cbor::as_text(r.get(0x0A)));
    }
    case sub::get_token_using_uv:
        if (uv)
            return token_using_uv(key, r);
        break;
    default:
        break;
    }
    return fail(status::invalid_subcommand);
}

} // namespace vkey
