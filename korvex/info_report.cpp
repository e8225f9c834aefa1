#include "korvex/format.h"

#include "korvex/text.h"

#include <cstdio>

namespace korvex {

namespace {

constexpr std::uint64_t uv_mode_fingerprint = 0x0002;

// Bit names of the FIDO registry's user verification methods.
constexpr std::pair<std::uint64_t, const char *> uv_mode_names[] = {
    {0x0001, "presence"},
    {0x0002, "fingerprint"},
    {0x0004, "pin"},
    {0x0008, "voice"},
    {0x0010, "face"},
    {0x0020, "location"},
    {0x0040, "eyeprint"},
    {0x0080, "pattern"},
    {0x0100, "handprint"},
    {0x0200, "none"},
    {0x0400, "all"},
    {0x0800, "external pin"},
    {0x1000, "external pattern"},
};

std::string hex_number(std::uint64_t value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string usb_id(std::uint16_t id)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04x", id);
    return buffer;
}

// COSE algorithm identifiers by the names libfido2 uses for them.
std::string algorithm_name(int cose)
{
    switch (cose) {
    case -7:
        return "es256";
    case -8:
        return "eddsa";
    case -35:
        return "es384";
    case -257:
        return "rs256";
    }
    return "cose " + std::to_string(cose);
}

// A name from the key in a list of "name" or "name=value" items, as visible() spells it, with its
// own commas and equals signs escaped too, so that it reads as one item and one name.
std::string list_item(std::string_view name)
{
    std::string text;
    for (const char c : visible(name)) {
        if (c == ',')
            text += "\\u{002C}";
        else if (c == '=')
            text += "\\u{003D}";
        else
            text += c;
    }
    return text;
}

std::vector<std::string> list_items(const std::vector<std::string> &names)
{
    std::vector<std::string> items;
    for (const auto &name : names)
        items.push_back(list_item(name));
    return items;
}

std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const auto &item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string yes_no(bool value)
{
    return value ? "yes" : "no";
}

void add(std::string &text, std::string_view key, std::string_view value)
{
    text.append(key).append(": ").append(value).append("\n");
}

std::string uv_modality_text(std::uint64_t modality)
{
    std::vector<std::string> names;
    for (const auto &[bit, name] : uv_mode_names)
        if (modality & bit)
            names.emplace_back(name);
    return hex_number(modality) + (names.empty() ? "" : " (" + joined(names) + ")");
}

std::string sensor_text(const std::optional<sensor_info> &sensor)
{
    if (!sensor)
        return "present";
    const char *kind = sensor->type == 1 ? "touch sensor" : sensor->type == 2 ? "swipe sensor" : "sensor";
    return std::string(kind) + ", " + std::to_string(sensor->max_samples) + " samples per enrolment";
}

} // namespace

std::optional<bool> option_value(const std::vector<std::pair<std::string, bool>> &options, std::string_view name)
{
    for (const auto &option : options)
        if (option.first == name)
            return option.second;
    return std::nullopt;
}

bool has_option(const std::vector<std::pair<std::string, bool>> &options, std::string_view name)
{
    return option_value(options, name).has_value();
}

bool supports_credential_management(const std::vector<std::pair<std::string, bool>> &options)
{
    return has_option(options, "credMgmt") || has_option(options, "credentialMgmtPreview");
}

bool supports_bio_enrolment(const std::vector<std::pair<std::string, bool>> &options)
{
    // Present at all means a sensor; "false" only says that no finger is enrolled yet.
    return has_option(options, "bioEnroll") || has_option(options, "userVerificationMgmtPreview");
}

bool has_fingerprint_sensor(const key_info &info)
{
    return (info.uv_modality & uv_mode_fingerprint) != 0 || supports_bio_enrolment(info.options);
}

std::uint64_t effective_min_pin_length(std::uint64_t reported)
{
    return reported == 0 ? 4 : reported;
}

std::string info_report(const key_info &info)
{
    std::string text;
    if (!info.manufacturer.empty())
        add(text, "manufacturer", visible(info.manufacturer));
    if (!info.product.empty())
        add(text, "product", visible(info.product));
    if (info.vendor_id)
        add(text, "vendor id", usb_id(*info.vendor_id));
    if (info.product_id)
        add(text, "product id", usb_id(*info.product_id));
    if (!info.fido2) {
        add(text, "versions", "U2F_V2 (no FIDO2 support)");
        return text;
    }

    add(text, "pin set", yes_no(info.pin_set));
    if (info.pin_retries)
        add(text, "pin retries", std::to_string(*info.pin_retries));
    if (info.uv_retries)
        add(text, "uv retries", std::to_string(*info.uv_retries));
    add(text, "minimum pin length",
        info.min_pin_length ? std::to_string(info.min_pin_length) : "4 (not reported, CTAP default)");
    add(text, "force pin change", yes_no(info.force_pin_change));
    const std::optional<bool> always_uv = option_value(info.options, "alwaysUv");
    add(text, "always uv", always_uv ? yes_no(*always_uv) : "not supported");
    if (info.uv_modality)
        add(text, "uv modality", uv_modality_text(info.uv_modality));
    if (has_fingerprint_sensor(info))
        add(text, "fingerprint sensor", sensor_text(info.sensor));

    add(text, "versions", joined(list_items(info.versions)));
    if (!info.extensions.empty())
        add(text, "extensions", joined(list_items(info.extensions)));
    if (!info.transports.empty())
        add(text, "transports", joined(list_items(info.transports)));
    add(text, "aaguid", hex_encode(info.aaguid));
    std::vector<std::string> options;
    for (const auto &[name, value] : info.options)
        options.push_back(list_item(name) + (value ? "=true" : "=false"));
    add(text, "options", joined(options));
    std::vector<std::string> protocols;
    for (auto protocol : info.pin_protocols)
        protocols.push_back(std::to_string(protocol));
    add(text, "pin protocols", joined(protocols));
    std::vector<std::string> algorithms;
    for (const auto &[type, cose] : info.algorithms)
        algorithms.push_back(algorithm_name(cose) + " (" + (type.empty() ? "unknown" : list_item(type)) + ")");
    if (!algorithms.empty())
        add(text, "algorithms", joined(algorithms));
    add(text, "maxmsgsiz", std::to_string(info.maxmsgsiz));
    add(text, "maxcredcntlst", std::to_string(info.maxcredcntlst));
    add(text, "maxcredidlen", std::to_string(info.maxcredidlen));
    if (info.maxcredbloblen)
        add(text, "maxcredbloblen", std::to_string(info.maxcredbloblen));
    if (info.maxlargeblob)
        add(text, "maxlargeblob", std::to_string(info.maxlargeblob));
    add(text, "firmware version", hex_number(info.fwversion));

    char ctaphid[64];
    std::snprintf(ctaphid, sizeof ctaphid, "%u.%u.%u (protocol %u, flags 0x%02x)", info.major, info.minor, info.build,
                  info.ctaphid_protocol, info.ctaphid_flags);
    add(text, "device version", ctaphid);
    return text;
}

} // namespace korvex
