// -L and -I: which keys are attached and what one of them reports about itself.
#include "korvex/device.h"
#include "korvex/korvex.h"
#include "korvex/listing.h"
#include "korvex/report.h"

#include <cstdio>
#include <fstream>

#ifdef KEYMOSS_VIRTUAL_KEY
#include "vkey/udp_io.h"
#endif

namespace korvex {

namespace {

std::vector<std::string> strings(char **items, std::size_t count)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; items && i < count; ++i)
        out.emplace_back(items[i]);
    return out;
}

void fill_from_cbor_info(const fido_cbor_info_t *ci, key_info &info)
{
    info.versions = strings(fido_cbor_info_versions_ptr(ci), fido_cbor_info_versions_len(ci));
    info.extensions = strings(fido_cbor_info_extensions_ptr(ci), fido_cbor_info_extensions_len(ci));
    info.transports = strings(fido_cbor_info_transports_ptr(ci), fido_cbor_info_transports_len(ci));
    if (const unsigned char *aaguid = fido_cbor_info_aaguid_ptr(ci))
        info.aaguid.assign(aaguid, aaguid + fido_cbor_info_aaguid_len(ci));
    if (const std::uint8_t *protocols = fido_cbor_info_protocols_ptr(ci))
        info.pin_protocols.assign(protocols, protocols + fido_cbor_info_protocols_len(ci));
    for (std::size_t i = 0; i < fido_cbor_info_algorithm_count(ci); ++i) {
        const char *type = fido_cbor_info_algorithm_type(ci, i);
        info.algorithms.emplace_back(type ? type : "", fido_cbor_info_algorithm_cose(ci, i));
    }
    info.maxmsgsiz = fido_cbor_info_maxmsgsiz(ci);
    info.maxcredcntlst = fido_cbor_info_maxcredcntlst(ci);
    info.maxcredidlen = fido_cbor_info_maxcredidlen(ci);
    info.maxcredbloblen = fido_cbor_info_maxcredbloblen(ci);
    info.maxlargeblob = fido_cbor_info_maxlargeblob(ci);
    info.fwversion = fido_cbor_info_fwversion(ci);
    info.uv_modality = fido_cbor_info_uv_modality(ci);
}

// Reads the counters a user wants before typing a PIN; none of them needs one.
void fill_pin_state(fido_dev_t *dev, key_info &info)
{
    info.pin_set = fido_dev_has_pin(dev);
    int retries = 0;
    if (fido_dev_supports_pin(dev) && fido_dev_get_retry_count(dev, &retries) == FIDO_OK)
        info.pin_retries = retries;
    if (fido_dev_supports_uv(dev) && fido_dev_get_uv_retry_count(dev, &retries) == FIDO_OK)
        info.uv_retries = retries;
}

void fill_sensor(fido_dev_t *dev, key_info &info)
{
    if (!supports_bio_enrolment(info.options))
        return;
    bio_info bi(fido_bio_info_new());
    if (bi && fido_bio_dev_get_info(dev, bi.get()) == FIDO_OK)
        info.sensor = sensor_info{fido_bio_info_type(bi.get()), fido_bio_info_max_samples(bi.get())};
}

} // namespace

std::string usb_serial(const std::string &path)
{
#ifdef KEYMOSS_VIRTUAL_KEY
    if (keymoss_is_udp_path(path.c_str())) {
        char serial[65] = "";
        return keymoss_udp_serial(path.c_str(), serial, sizeof serial) == 0 ? serial : "";
    }
#endif
    // The kernel's HID device behind /dev/hidrawN names the USB serial in its uevent file.
    const std::string prefix = "/dev/";
    if (!path.starts_with(prefix + "hidraw") || path.find('/', prefix.size()) != std::string::npos)
        return {};
    std::ifstream uevent("/sys/class/hidraw/" + path.substr(prefix.size()) + "/device/uevent");
    const std::string key = "HID_UNIQ=";
    for (std::string line; std::getline(uevent, line);)
        if (line.starts_with(key))
            return line.substr(key.size(), 64);
    return {};
}

int list_devices()
{
    std::vector<device_entry> entries = attached_devices();
    for (device_entry &entry : entries)
        entry.serial = usb_serial(entry.path);
    return print_listing(entries);
}

int show_info(const options &opts)
{
    device dev = open_device(opts.device, captured_timeout_ms);
    if (!dev)
        return 1;
    key_info info;
    if (const auto entry = describe_device(opts.device)) {
        info.manufacturer = entry->manufacturer;
        info.product = entry->product_name;
        info.vendor_id = entry->vendor;
        info.product_id = entry->product;
    }
    info.fido2 = fido_dev_is_fido2(dev.get());
    info.ctaphid_protocol = fido_dev_protocol(dev.get());
    info.major = fido_dev_major(dev.get());
    info.minor = fido_dev_minor(dev.get());
    info.build = fido_dev_build(dev.get());
    info.ctaphid_flags = fido_dev_flags(dev.get());
    if (info.fido2) {
        key_facts facts;
        cbor_info ci;
        if (!read_key_facts(dev.get(), facts, &ci))
            return 1;
        info.options = facts.options;
        info.min_pin_length = facts.min_pin_length;
        info.force_pin_change = facts.new_pin_required;
        fill_from_cbor_info(ci.get(), info);
        fill_pin_state(dev.get(), info);
        fill_sensor(dev.get(), info);
    }
    // The counters above are read best effort; a key pulled out meanwhile leaves them unread.
    if (key_was_removed())
        return fail("get info", key_removed_text());
    return print(info_report(info));
}

} // namespace korvex
