#include "vkey/u2f.h"
#include "vkey/auth_data.h"
#include "vkey/credential.h"

namespace vkey::u2f {

namespace {

namespace ins {
constexpr std::uint8_t register_ = 0x01;
constexpr std::uint8_t authenticate = 0x02;
constexpr std::uint8_t version = 0x03;
} // namespace ins

namespace sw {
constexpr std::uint16_t no_error = 0x9000;
constexpr std::uint16_t wrong_length = 0x6700;
constexpr std::uint16_t conditions_not_satisfied = 0x6985;
constexpr std::uint16_t wrong_data = 0x6A80;
constexpr std::uint16_t not_enough_memory = 0x6A84;
constexpr std::uint16_t ins_not_supported = 0x6D00;
constexpr std::uint16_t cla_not_supported = 0x6E00;
constexpr std::uint16_t unknown = 0x6F00;
} // namespace sw

// AUTHENTICATE's control byte.
constexpr std::uint8_t check_only = 0x07;
constexpr std::uint8_t enforce_user_presence = 0x03;
constexpr std::uint8_t dont_enforce_user_presence = 0x08;

constexpr std::size_t parameter_len = 32; // challenge and application parameters
constexpr std::uint8_t user_presence = 0x01;
constexpr std::uint8_t registration_reserved = 0x05;
constexpr std::uint8_t registration_signed_reserved = 0x00;
constexpr std::uint8_t credential_protect_uv_required = 3; // never usable without verification

Bytes answer(std::uint16_t status, Bytes data = {})
{
    data.push_back(static_cast<std::uint8_t>(status >> 8));
    data.push_back(static_cast<std::uint8_t>(status));
    return data;
}

// The request data of an APDU in short or extended form (Lc, data, optional Le); nullopt when
// the lengths do not add up.
std::optional<Bytes> request_data(const Bytes& apdu)
{
    const std::size_t size = apdu.size();
    if (size == 4 || size == 5)
        return Bytes{}; // no data; at most a short Le
    if (apdu[4] != 0) {
        std::size_t lc = apdu[4];
        if (size != 5 + lc && size != 6 + lc)
            return std::nullopt;
        return Bytes(apdu.begin() + 5, apdu.begin() + 5 + static_cast<long>(lc));
    }
    if (size < 7)
        return std::nullopt;
    if (size == 7)
        return Bytes{}; // an extended Le alone
    std::size_t lc = std::size_t(apdu[5]) << 8 | apdu[6];
    if (size != 7 + lc && size != 9 + lc)
        return std::nullopt;
    return Bytes(apdu.begin() + 7, apdu.begin() + 7 + static_cast<long>(lc));
}

// A change to the kept state is saved before it is reported as done.
Bytes kept(Key& key, Bytes reply)
{
    if (!key.persist)
        return reply;
    key.session.state_unsaved = !key.persist();
    return key.session.state_unsaved ? answer(sw::unknown) : reply;
}

struct Attestation {
    crypto::Key key = crypto::generate_p256();
    Bytes certificate = crypto::self_signed_certificate(key.get(), "keymoss-vkey U2F attestation");
};

// One attestation key and certificate for the key's life, as a model's batch would share one.
const Attestation& attestation()
{
    static const Attestation made;
    return made;
}

Bytes register_credential(Key& key, const Bytes& data)
{
    if (data.size() != 2 * parameter_len)
        return answer(sw::wrong_length);
    if (server_credentials_full(key))
        return answer(sw::not_enough_memory);
    const Bytes challenge(data.begin(), data.begin() + parameter_len);
    const Bytes application(data.begin() + parameter_len, data.end());

    crypto::Key private_key = crypto::generate_p256();
    Credential credential;
    credential.id = crypto::random_bytes(32);
    credential.rp_id_hash = application; // the RP ID itself is never sent
    credential.discoverable = false;
    credential.private_key = crypto::private_key_der(private_key.get());
    fill_cache(credential, private_key.get());
    const Bytes point = crypto::public_point(private_key.get());
    key.state.credentials.push_back(credential);

    Bytes to_sign{registration_signed_reserved};
    to_sign = concat(concat(concat(concat(to_sign, application), challenge), credential.id), point);
    Bytes reply{registration_reserved};
    reply = concat(reply, point);
    reply.push_back(static_cast<std::uint8_t>(credential.id.size()));
    reply = concat(concat(reply, credential.id), attestation().certificate);
    reply = concat(reply, crypto::sign_es256(attestation().key.get(), to_sign));
    return kept(key, answer(sw::no_error, reply));
}

Credential* find(Key& key, const Bytes& application, const Bytes& handle)
{
    for (Credential& c : key.state.credentials)
        if (c.id == handle && c.rp_id_hash == application && c.cred_protect != credential_protect_uv_required)
            return &c;
    return nullptr;
}

Bytes authenticate(Key& key, std::uint8_t control, const Bytes& data)
{
    if (data.size() < 2 * parameter_len + 1 || data.size() != 2 * parameter_len + 1 + data[2 * parameter_len])
        return answer(sw::wrong_length);
    if (control != check_only && control != enforce_user_presence && control != dont_enforce_user_presence)
        return answer(sw::wrong_data);
    const Bytes challenge(data.begin(), data.begin() + parameter_len);
    const Bytes application(data.begin() + parameter_len, data.begin() + 2 * parameter_len);
    const Bytes handle(data.begin() + 2 * parameter_len + 1, data.end());
    Credential* credential = find(key, application, handle);
    if (!credential)
        return answer(sw::wrong_data);
    // The handle is ours: a check-only request is told so as a real key tells it, by refusing
    // to sign without a touch.
    if (control == check_only)
        return answer(sw::conditions_not_satisfied);
    crypto::Key private_key = crypto::private_key_from_der(credential->private_key);
    if (!private_key)
        return answer(sw::unknown);
    // The touch is virtual: a request that asks for one has it at once.
    const std::uint8_t presence = control == enforce_user_presence ? user_presence : 0;
    credential->sign_count += 1;
    Bytes signed_part{presence};
    signed_part = concat(signed_part, auth_data::big_endian(credential->sign_count, 4));
    Bytes signature = crypto::sign_es256(private_key.get(), concat(concat(application, signed_part), challenge));
    return kept(key, answer(sw::no_error, concat(signed_part, signature)));
}

} // namespace

Bytes handle(Key& key, const Bytes& apdu)
{
    if (apdu.size() < 4)
        return answer(sw::wrong_length);
    if (apdu[0] != 0x00)
        return answer(sw::cla_not_supported);
    const std::uint8_t instruction = apdu[1];
    if (instruction != ins::register_ && instruction != ins::authenticate && instruction != ins::version)
        return answer(sw::ins_not_supported);
    std::optional<Bytes> data = request_data(apdu);
    if (!data)
        return answer(sw::wrong_length);
    // CTAP2 enumerations and assertion cursors end at any other request, U2F ones included.
    key.session.rps_left.clear();
    key.session.credentials_left.clear();
    key.session.assertions_left.clear();
    switch (instruction) {
    case ins::version:
        return data->empty() ? answer(sw::no_error, to_bytes("U2F_V2")) : answer(sw::wrong_length);
    case ins::register_:
        return register_credential(key, *data);
    default:
        return authenticate(key, apdu[2], *data);
    }
}

} // namespace vkey::u2f
