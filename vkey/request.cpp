#include "vkey/key.h"

#include <exception>

namespace vkey {

namespace {

namespace command {
constexpr std::uint8_t make_credential = 0x01;
constexpr std::uint8_t get_assertion = 0x02;
constexpr std::uint8_t get_info = 0x04;
constexpr std::uint8_t client_pin = 0x06;
constexpr std::uint8_t reset = 0x07;
constexpr std::uint8_t get_next_assertion = 0x08;
constexpr std::uint8_t bio_enrollment = 0x09;
constexpr std::uint8_t credential_management = 0x0A;
constexpr std::uint8_t selection = 0x0B;
constexpr std::uint8_t config = 0x0D;
constexpr std::uint8_t bio_enrollment_preview = 0x40;
constexpr std::uint8_t credential_management_preview = 0x41;
} // namespace command

Reply dispatch(Key& key, const Bytes& request)
{
    if (request.empty())
        return fail(status::invalid_length);
    std::uint8_t code = request[0];
    cbor::Item params;
    if (request.size() > 1) {
        params = cbor::decode(request, 1);
        if (!params)
            return fail(status::invalid_cbor);
        if (!cbor_isa_map(params.get()))
            return fail(status::cbor_unexpected_type);
    }
    const Config& config = key.config;
    bool fido21 = speaks_ctap21(config);
    // Each shape answers the command bytes it knows; the others are unknown commands.
    bool known_form = code == command::credential_management || code == command::bio_enrollment
                          ? knows_final_commands(config)
                      : code == command::credential_management_preview || code == command::bio_enrollment_preview
                          ? knows_preview_commands(config)
                          : true;
    bool credential_command = code == command::credential_management || code == command::credential_management_preview;
    if (!credential_command) {
        // An enumeration only continues while nothing else comes between.
        key.session.rps_left.clear();
        key.session.credentials_left.clear();
    }
    if (code != command::get_next_assertion)
        key.session.assertions_left.clear();
    switch (code) {
    case command::get_info:
        return get_info(key);
    case command::client_pin:
        return client_pin(key, params.get());
    case command::make_credential:
        return make_credential(key, params.get());
    case command::reset:
        return reset(key);
    case command::config:
        if (fido21)
            return authenticator_config(key, params.get());
        break;
    case command::get_assertion:
        return get_assertion(key, params.get());
    case command::get_next_assertion:
        return get_next_assertion(key);
    case command::credential_management:
    case command::credential_management_preview:
        if (known_form)
            return credential_management(key, params.get());
        break;
    case command::bio_enrollment:
    case command::bio_enrollment_preview:
        if (known_form && config.sensor)
            return bio_enrollment(key, params.get());
        break;
    case command::selection:
        if (fido21)
            return Reply{}; // a virtual touch
        break;
    default:
        break;
    }
    return fail(status::invalid_command);
}

} // namespace

bool reads_only(const Bytes& request)
{
    if (request.empty() || request[0] == command::get_info || request[0] == command::selection)
        return true;
    std::uint8_t code = request[0];
    bool pin = code == command::client_pin;
    if (!pin && code != command::credential_management && code != command::credential_management_preview)
        return false;
    cbor::Item params = request.size() > 1 ? cbor::decode(request, 1) : nullptr;
    std::optional<std::int64_t> sub = cbor::as_int(cbor::find(params.get(), pin ? 0x02 : 0x01));
    if (!sub)
        return false;
    // clientPin: getPINRetries, getKeyAgreement, getUVRetries; credentialManagement: metadata
    // and the enumerations.
    return pin ? *sub == 0x01 || *sub == 0x02 || *sub == 0x07 : *sub >= 0x01 && *sub <= 0x05;
}

Bytes handle_request(Key& key, const Bytes& request)
{
    Reply reply;
    try {
        reply = dispatch(key, request);
    } catch (const std::exception&) {
        reply = fail(status::other);
    }
    Bytes out{reply.status};
    if (reply.status == status::ok && reply.body)
        out = concat(out, cbor::encode(reply.body.get()));
    return out;
}

} // namespace vkey
