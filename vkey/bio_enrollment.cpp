#include "vkey/key.h"

#include <algorithm>

namespace vkey {

namespace {

namespace sub {
constexpr std::int64_t enroll_begin = 0x01;
constexpr std::int64_t enroll_capture_next_sample = 0x02;
constexpr std::int64_t cancel_current_enrollment = 0x03;
constexpr std::int64_t enumerate_enrollments = 0x04;
constexpr std::int64_t set_friendly_name = 0x05;
constexpr std::int64_t remove_enrollment = 0x06;
constexpr std::int64_t get_fingerprint_sensor_info = 0x07;
} // namespace sub

constexpr std::int64_t modality_fingerprint = 0x01;
constexpr std::int64_t kind_touch = 0x01;
constexpr std::size_t max_name_bytes = 64;
constexpr std::int64_t sample_good = 0x00;

Reply map_reply(cbor::Pairs pairs)
{
    return Reply{status::ok, cbor::map(std::move(pairs))};
}

// The smallest free two-byte template ID.
Bytes free_template_id(const Key& key)
{
    for (unsigned n = 1;; ++n) {
        Bytes id{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        if (std::none_of(key.state.fingerprints.begin(), key.state.fingerprints.end(),
                         [&](const Fingerprint& f) { return f.id == id; }))
            return id;
    }
}

// One virtual touch: every sample is good; the last one stores the template.
Reply take_sample(Key& key, bool first)
{
    Session& session = key.session;
    session.samples_left -= 1;
    cbor::Pairs pairs;
    if (first)
        cbor::put(pairs, 0x04, cbor::bytes(session.enrolling->id));
    cbor::put(pairs, 0x05, cbor::integer(sample_good));
    cbor::put(pairs, 0x06, cbor::integer(session.samples_left));
    if (session.samples_left == 0) {
        key.state.fingerprints.push_back(*session.enrolling);
        session.enrolling.reset();
    }
    return map_reply(std::move(pairs));
}

std::vector<Fingerprint>::iterator find_template(Key& key, const cbor_item_t* sub_params)
{
    std::optional<Bytes> id = cbor::as_bytes(cbor::find(sub_params, 0x01));
    auto& list = key.state.fingerprints;
    return std::find_if(list.begin(), list.end(), [&](const Fingerprint& f) { return id && f.id == *id; });
}

Reply enumerate(const Key& key)
{
    if (key.state.fingerprints.empty())
        return fail(status::invalid_option);
    std::vector<cbor::Item> infos;
    for (const Fingerprint& f : key.state.fingerprints) {
        cbor::Pairs info;
        cbor::put(info, 0x01, cbor::bytes(f.id));
        if (f.name)
            cbor::put(info, 0x02, cbor::text(*f.name));
        infos.push_back(cbor::map(std::move(info)));
    }
    cbor::Pairs pairs;
    cbor::put(pairs, 0x07, cbor::array(std::move(infos)));
    return map_reply(std::move(pairs));
}

Reply sensor_info(const Key& key)
{
    cbor::Pairs pairs;
    cbor::put(pairs, 0x01, cbor::integer(modality_fingerprint));
    cbor::put(pairs, 0x02, cbor::integer(kind_touch));
    cbor::put(pairs, 0x03, cbor::integer(key.config.samples));
    cbor::put(pairs, 0x08, cbor::integer(static_cast<std::int64_t>(max_name_bytes)));
    return map_reply(std::move(pairs));
}

} // namespace

Reply bio_enrollment(Key& key, const cbor_item_t* params)
{
    if (cbor::as_bool(cbor::find(params, 0x06)) == true) {
        cbor::Pairs pairs;
        cbor::put(pairs, 0x01, cbor::integer(modality_fingerprint));
        return map_reply(std::move(pairs));
    }
    std::optional<std::int64_t> subcommand = cbor::as_int(cbor::find(params, 0x02));
    std::optional<std::int64_t> modality = cbor::as_int(cbor::find(params, 0x01));
    if (!subcommand || !modality)
        return fail(status::missing_parameter);
    if (*modality != modality_fingerprint)
        return fail(status::invalid_parameter);
    if (*subcommand == sub::get_fingerprint_sensor_info)
        return sensor_info(key);
    if (*subcommand == sub::cancel_current_enrollment) {
        key.session.enrolling.reset();
        return Reply{};
    }
    if (*subcommand < sub::enroll_begin || *subcommand > sub::remove_enrollment)
        return fail(status::invalid_subcommand);

    // pinUvAuthParam covers modality, subcommand and the subcommand parameters as sent.
    const cbor_item_t* sub_params = cbor::find(params, 0x03);
    Bytes message{static_cast<std::uint8_t>(*modality), static_cast<std::uint8_t>(*subcommand)};
    if (sub_params != nullptr)
        message = concat(message, cbor::encode(sub_params));
    std::uint8_t checked = check_token(key, cbor::find(params, 0x04), cbor::find(params, 0x05), message,
                                       permission::bio_enrollment);
    if (checked != status::ok)
        return fail(checked);

    Session& session = key.session;
    auto found = find_template(key, sub_params);
    bool known = found != key.state.fingerprints.end();
    switch (*subcommand) {
    case sub::enroll_begin:
        if (key.state.fingerprints.size() >= key.config.max_fingerprints)
            return fail(status::fp_database_full);
        session.enrolling = Fingerprint{free_template_id(key), std::nullopt};
        session.samples_left = key.config.samples;
        return take_sample(key, true);
    case sub::enroll_capture_next_sample:
        if (!session.enrolling || cbor::as_bytes(cbor::find(sub_params, 0x01)) != session.enrolling->id)
            return fail(status::invalid_parameter);
        return take_sample(key, false);
    case sub::enumerate_enrollments:
        return enumerate(key);
    case sub::set_friendly_name: {
        std::optional<std::string> name = cbor::as_text(cbor::find(sub_params, 0x02));
        if (!name || !cbor::find(sub_params, 0x01))
            return fail(status::missing_parameter);
        if (!known)
            return fail(status::invalid_option);
        if (name->size() > max_name_bytes)
            return fail(status::invalid_parameter);
        found->name = *name;
        return Reply{};
    }
    default: // removeEnrollment
        if (!cbor::find(sub_params, 0x01))
            return fail(status::missing_parameter);
        if (!known)
            return fail(status::invalid_option);
        key.state.fingerprints.erase(found);
        return Reply{};
    }
}

} // namespace vkey
