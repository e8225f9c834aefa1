#include "vkey/key.h"

#include <algorithm>

namespace vkey {

namespace {

namespace sub {
constexpr std::int64_t toggle_always_uv = 0x02;
constexpr std::int64_t set_min_pin_length = 0x03;
} // namespace sub

constexpr std::uint8_t command_code = 0x0D;
constexpr std::int64_t max_pin_code_points = 63;

// Whether the key guards its settings: a PIN, an enrolled finger, or always-UV itself.
bool protected_by_uv(const Key& key)
{
    return key.state.pin.has_value() || !key.state.fingerprints.empty() || key.state.always_uv;
}

Reply set_min_pin_length(Key& key, const cbor_item_t* sub_params)
{
    State& state = key.state;
    const cbor_item_t* length_item = cbor::find(sub_params, 0x01);
    const cbor_item_t* rp_list = cbor::find(sub_params, 0x02);
    const cbor_item_t* force_item = cbor::find(sub_params, 0x03);
    std::optional<std::int64_t> length = cbor::as_int(length_item);
    std::optional<bool> force = cbor::as_bool(force_item);
    if ((length_item && !length) || (force_item && !force) || (rp_list && !cbor_isa_array(rp_list)))
        return fail(status::cbor_unexpected_type);
    std::int64_t new_length = length.value_or(state.min_pin_length);
    if (new_length < state.min_pin_length || new_length > max_pin_code_points)
        return fail(status::pin_policy_violation);

    std::vector<std::string> rp_ids;
    if (rp_list) {
        if (cbor_array_size(rp_list) > max_min_pin_length_rp_ids)
            return fail(status::key_store_full);
        for (std::size_t i = 0; i < cbor_array_size(rp_list); ++i) {
            cbor::Item entry(cbor_array_get(rp_list, i));
            std::optional<std::string> rp_id = cbor::as_text(entry.get());
            if (!rp_id)
                return fail(status::cbor_unexpected_type);
            rp_ids.push_back(std::move(*rp_id));
        }
    }
    if (force == true && !state.pin)
        return fail(status::pin_not_set);

    // A PIN shorter than the new minimum (or of unknown length, counted as the old minimum)
    // has to be changed before the key uses it again.
    unsigned current = state.pin_length > 0 ? state.pin_length : state.min_pin_length;
    bool too_short = state.pin && static_cast<std::int64_t>(current) < new_length;
    state.min_pin_length = static_cast<unsigned>(new_length);
    if (rp_list)
        state.min_pin_length_rp_ids = std::move(rp_ids);
    if (force == true || too_short)
        state.force_pin_change = true;
    return Reply{};
}

} // namespace

Reply authenticator_config(Key& key, const cbor_item_t* params)
{
    std::optional<std::int64_t> subcommand = cbor::as_int(cbor::find(params, 0x01));
    if (!subcommand)
        return fail(status::missing_parameter);
    if (*subcommand != sub::toggle_always_uv && *subcommand != sub::set_min_pin_length)
        return fail(status::invalid_subcommand);

    // pinUvAuthParam covers 32 bytes of 0xff, the command byte, the subcommand and its
    // parameters as sent.
    const cbor_item_t* sub_params = cbor::find(params, 0x02);
    const cbor_item_t* param = cbor::find(params, 0x04);
    if (param == nullptr && protected_by_uv(key))
        return fail(status::puat_required);
    if (param != nullptr) {
        Bytes message(32, 0xff);
        message.push_back(command_code);
        message.push_back(static_cast<std::uint8_t>(*subcommand));
        if (sub_params != nullptr)
            message = concat(message, cbor::encode(sub_params));
        std::uint8_t checked = check_token(key, cbor::find(params, 0x03), param, message,
                                           permission::authenticator_config);
        if (checked != status::ok)
            return fail(checked);
    }

    if (*subcommand == sub::toggle_always_uv) {
        key.state.always_uv = !key.state.always_uv;
        return Reply{};
    }
    return set_min_pin_length(key, sub_params);
}

} // namespace vkey
