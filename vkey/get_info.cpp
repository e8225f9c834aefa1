#include "vkey/key.h"

#include <algorithm>

namespace vkey {

namespace {

constexpr std::uint32_t uv_modality_fingerprint = 0x00000002;

cbor::Item texts(std::initializer_list<std::string_view> values)
{
    std::vector<cbor::Item> items;
    for (std::string_view value : values)
        items.push_back(cbor::text(value));
    return cbor::array(std::move(items));
}

cbor::Item options(const Key& key)
{
    const Config& config = key.config;
    bool enrolled = !key.state.fingerprints.empty();
    bool sensor = manages(config) && config.sensor;
    cbor::Pairs pairs;
    cbor::put(pairs, "rk", cbor::boolean(true));
    cbor::put(pairs, "up", cbor::boolean(true));
    cbor::put(pairs, "clientPin", cbor::boolean(key.state.pin.has_value()));
    if (knows_final_commands(config))
        cbor::put(pairs, "credMgmt", cbor::boolean(true));
    if (knows_preview_commands(config))
        cbor::put(pairs, "credentialMgmtPreview", cbor::boolean(true));
    if (speaks_ctap21(config)) {
        cbor::put(pairs, "pinUvAuthToken", cbor::boolean(true));
        cbor::put(pairs, "authnrCfg", cbor::boolean(true));
        cbor::put(pairs, "alwaysUv", cbor::boolean(key.state.always_uv));
        cbor::put(pairs, "setMinPINLength", cbor::boolean(true));
    }
    if (sensor)
        cbor::put(pairs, "uv", cbor::boolean(enrolled));
    if (sensor && knows_final_commands(config))
        cbor::put(pairs, "bioEnroll", cbor::boolean(enrolled));
    if (sensor && knows_preview_commands(config))
        cbor::put(pairs, "userVerificationMgmtPreview", cbor::boolean(enrolled));
    if (uv_bio_enroll(key))
        cbor::put(pairs, "uvBioEnroll", cbor::boolean(true));
    return cbor::map(std::move(pairs));
}

cbor::Item algorithms()
{
    cbor::Pairs es256;
    cbor::put(es256, "alg", cbor::integer(-7));
    cbor::put(es256, "type", cbor::text("public-key"));
    std::vector<cbor::Item> list;
    list.push_back(cbor::map(std::move(es256)));
    return cbor::array(std::move(list));
}

} // namespace

// This model's AAGUID ("keymoss-vkey" and a model number); the FIDO 2.0 variant shares it.
const Bytes& model_aaguid()
{
    static const Bytes aaguid = {0x6b, 0x65, 0x79, 0x6d, 0x6f, 0x73, 0x73, 0x2d,
                                 0x76, 0x6b, 0x65, 0x79, 0x00, 0x00, 0x00, 0x01};
    return aaguid;
}

std::size_t discoverable_credentials(const Key& key)
{
    return static_cast<std::size_t>(std::count_if(key.state.credentials.begin(), key.state.credentials.end(),
                                                  [](const Credential& c) { return c.discoverable; }));
}

bool uv_bio_enroll(const Key& key)
{
    return speaks_ctap21(key.config) && key.config.sensor;
}

std::size_t remaining_credentials(const Key& key)
{
    std::size_t stored = discoverable_credentials(key);
    return stored < key.config.max_credentials ? key.config.max_credentials - stored : 0;
}

Reply get_info(const Key& key)
{
    const Config& config = key.config;
    bool ctap21 = speaks_ctap21(config);
    cbor::Pairs info;
    // A key that keeps the preview commands says so in its versions; clients look there.
    cbor::put(info, 0x01,
              config.profile == Profile::ctap21         ? texts({"FIDO_2_0", "FIDO_2_1_PRE", "FIDO_2_1"})
              : config.profile == Profile::ctap21_final ? texts({"FIDO_2_0", "FIDO_2_1"})
              : config.profile == Profile::ctap21_pre   ? texts({"U2F_V2", "FIDO_2_0", "FIDO_2_1_PRE"})
                                                        : texts({"FIDO_2_0"}));
    if (ctap21)
        cbor::put(info, 0x02, texts({"credProtect", "minPinLength"}));
    else if (manages(config))
        cbor::put(info, 0x02, texts({"credProtect"}));
    cbor::put(info, 0x03, cbor::bytes(model_aaguid()));
    cbor::put(info, 0x04, options(key));
    cbor::put(info, 0x05, cbor::integer(1200));
    std::vector<cbor::Item> protocols;
    if (ctap21)
        protocols.push_back(cbor::integer(2));
    protocols.push_back(cbor::integer(1));
    cbor::put(info, 0x06, cbor::array(std::move(protocols)));
    if (!manages(config))
        return Reply{status::ok, cbor::map(std::move(info))};

    cbor::put(info, 0x07, cbor::integer(8));
    cbor::put(info, 0x08, cbor::integer(128));
    cbor::put(info, 0x09, texts({"usb"}));
    cbor::put(info, 0x0A, algorithms());
    if (!ctap21)
        return Reply{status::ok, cbor::map(std::move(info))};
    cbor::put(info, 0x0C, cbor::boolean(key.state.force_pin_change));
    cbor::put(info, 0x0D, cbor::integer(key.state.min_pin_length));
    cbor::put(info, 0x0E, cbor::integer(1));
    cbor::put(info, 0x10, cbor::integer(static_cast<std::int64_t>(max_min_pin_length_rp_ids)));
    if (key.config.sensor)
        cbor::put(info, 0x12, cbor::integer(uv_modality_fingerprint));
    cbor::put(info, 0x14, cbor::integer(static_cast<std::int64_t>(remaining_credentials(key))));
    return Reply{status::ok, cbor::map(std::move(info))};
}

} // namespace vkey
