#include "korvex/device.h"

#include "korvex/prompt.h"
#include "korvex/report.h"
#include "korvex/text.h"
#include "korvex/transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#ifdef KEYMOSS_VIRTUAL_KEY
#include "vkey/udp_io.h"
#endif

namespace korvex {

namespace {

constexpr std::size_t max_listed_devices = 64;
#ifdef KEYMOSS_VIRTUAL_KEY
constexpr int probe_timeout_ms = 3000;

// A virtual key names itself when asked, as a USB key does in its string descriptors.
device_entry virtual_entry(const std::string &path)
{
    char manufacturer[65] = "";
    char product[65] = "";
    if (keymoss_udp_describe(path.c_str(), manufacturer, sizeof manufacturer, product, sizeof product) != 0)
        manufacturer[0] = product[0] = '\0';
    return {path, 0, 0, manufacturer, product};
}
#endif

// How long opening waits for a key that is still busy with another channel's request.
constexpr int busy_wait_ms = 3000;

std::string open_step(const std::string &path)
{
    return "open " + printable(path);
}

// Says why the key behind path could not be opened, from what the transport saw.
void report_open_failure(const std::string &path, int fido_error, const link_report &link, int waited_ms)
{
    const std::string step = open_step(path);
    if (link.hung_up && link.answered)
        fail(step, key_removed_text());
    else if (link.open_error == EACCES || link.open_error == EPERM)
        fail(step, no_permission_text());
    else if (link.open_error == EWOULDBLOCK)
        fail(step, key_in_use_text(link.holders, lock_wait_ms));
    else if (link.open_error == ENOENT || link.open_error == ENODEV || link.open_error == ENXIO)
        fail(step, "no such device: the key may have been unplugged; plug it in and choose it anew from "
                   "fido2-korvex -L");
    else if (link.open_error == ENOTTY)
        fail(step, "this is not a security key's device node: choose the key from fido2-korvex -L");
    else if (link.busy)
        fail(step, key_busy_text(waited_ms));
    else if (link.info_asked && !link.info_answered)
        fail(step, "the key stopped answering while it was opened: unplug it and plug it in again");
    else
        fail(step, fido_error,
             "no key answers at this device string: check that the key is plugged in, or choose it anew "
             "from fido2-korvex -L");
}

// Keys go through the tool's transport where it can open them, libfido2's own otherwise (and
// for nodes whose reports have another size than the transport's).
device open_through(const std::string &path, int timeout_ms, bool own_transport, bool quiet)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        device dev(fido_dev_new());
        int r = dev ? fido_dev_set_timeout(dev.get(), timeout_ms) : FIDO_ERR_INTERNAL;
        if (r == FIDO_OK && own_transport)
            r = fido_dev_set_io_functions(dev.get(), transport_io());
        if (r == FIDO_OK)
            r = fido_dev_open(dev.get(), path.c_str());
        if (!own_transport) {
            if (r == FIDO_OK)
                return dev;
            if (!quiet)
                report_open_failure(path, r, {}, 0);
            return {};
        }
        const link_report &link = last_link();
        // libfido2 takes a key whose getInfo went unanswered for a U2F key; it is not one.
        if (r == FIDO_OK && link.info_asked && !link.info_answered)
            r = FIDO_ERR_RX;
        if (r == FIDO_OK)
            return dev;
        if (link.report_size_unusable) {
            own_transport = false;
            continue;
        }
        const auto waited = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (link.busy && waited < busy_wait_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (!quiet)
            report_open_failure(path, r, link, waited);
        return {};
    }
}

} // namespace

device open_device(const std::string &path, int timeout_ms, bool quiet)
{
    return open_through(path, timeout_ms, transport_opens(path), quiet);
}

bool read_key_facts(fido_dev_t *dev, key_facts &facts, cbor_info *keep)
{
    facts = {};
    if (!fido_dev_is_fido2(dev))
        return true;
    cbor_info ci(fido_cbor_info_new());
    if (!ci) {
        fail("get info", FIDO_ERR_INTERNAL, "out of memory");
        return false;
    }
    if (const int r = fido_dev_get_cbor_info(dev, ci.get()); r != FIDO_OK) {
        fail("get info", r);
        return false;
    }
    char **names = fido_cbor_info_options_name_ptr(ci.get());
    const bool *values = fido_cbor_info_options_value_ptr(ci.get());
    for (std::size_t i = 0; names && values && i < fido_cbor_info_options_len(ci.get()); ++i)
        facts.options.emplace_back(names[i], values[i]);
    facts.min_pin_length = fido_cbor_info_minpinlen(ci.get());
    facts.new_pin_required = fido_cbor_info_new_pin_required(ci.get());
    if (keep)
        *keep = std::move(ci);
    return true;
}

device open_key(const std::string &path, std::string_view step, feature needed, key_facts &facts, int timeout_ms)
{
    device dev = open_device(path, timeout_ms);
    if (!dev || !read_key_facts(dev.get(), facts))
        return {};
    if (needed == feature::credential_management && !supports_credential_management(facts.options)) {
        fail(step, FIDO_ERR_UNSUPPORTED_OPTION, "this key has no credential management");
        return {};
    }
    if (needed == feature::bio_enrolment && !supports_bio_enrolment(facts.options)) {
        fail(step, FIDO_ERR_UNSUPPORTED_OPTION, "this key has no fingerprint enrolment");
        return {};
    }
    if (needed == feature::settings && !has_option(facts.options, "authnrCfg")) {
        fail(step, FIDO_ERR_UNSUPPORTED_OPTION, "this key has no settings to change (CTAP 2.1 authenticatorConfig)");
        return {};
    }
    return dev;
}

device open_for_listing(const std::string &path, std::string_view step, feature needed, const secret &pin)
{
    key_facts facts;
    // libfido2 has read getInfo while opening and keeps whether the key has credential
    // management and a PIN, which is all a passkey listing checks.
    const bool from_open = needed == feature::credential_management;
    device dev = from_open ? open_device(path, captured_timeout_ms)
                           : open_key(path, step, needed, facts, captured_timeout_ms);
    if (!dev)
        return {};
    if (from_open && !fido_dev_supports_credman(dev.get())) {
        fail(step, FIDO_ERR_UNSUPPORTED_OPTION, "this key has no credential management");
        return {};
    }
    if (const int r = pin_precheck(fido_dev_has_pin(dev.get()), !pin.empty()); r != FIDO_OK) {
        fail(step, r);
        return {};
    }
    return dev;
}

int start_pin_session(pin_session &session, const std::string &path, std::string_view step, feature needed)
{
    session.dev = open_key(path, step, needed, session.facts, no_timeout);
    if (!session.dev)
        return 1;
    if (!fido_dev_has_pin(session.dev.get()))
        return fail(step, FIDO_ERR_PIN_NOT_SET, "set one with fido2-korvex -S first");
    return ask_session_pin(session, step);
}

int ask_session_pin(pin_session &session, std::string_view step)
{
    if (session.tty.fd < 0)
        return fail(step, "no terminal to ask for the PIN");
    int retries = 0;
    if (fido_dev_get_retry_count(session.dev.get(), &retries) == FIDO_OK)
        say(session.tty.fd, "PIN retries left: " + std::to_string(retries) + "\n");
    if (!read_secret(session.tty.fd, "PIN: ", session.pin))
        return fail(step, "no PIN entered");
    if (const pin_problem problem = normalise_pin(session.pin); problem != pin_problem::none)
        return fail(step, pin_problem_text(problem));
    return 0;
}

int fail_with_retries(fido_dev_t *dev, std::string_view step, int fido_error, std::string_view explanation)
{
    int retries = 0;
    if (fido_error != FIDO_ERR_PIN_INVALID || fido_dev_get_retry_count(dev, &retries) != FIDO_OK)
        return fail(step, fido_error, explanation);
    std::string text = "PIN retries left: " + std::to_string(retries);
    if (!explanation.empty())
        text = std::string(explanation) + "; " + text;
    return fail(step, fido_error, text);
}

std::vector<device_entry> hid_devices()
{
    std::vector<device_entry> found;
    fido_dev_info_t *list = fido_dev_info_new(max_listed_devices);
    if (!list)
        return found;
    std::size_t count = 0;
    if (fido_dev_info_manifest(list, max_listed_devices, &count) == FIDO_OK) {
        for (std::size_t i = 0; i < count; ++i) {
            const fido_dev_info_t *di = fido_dev_info_ptr(list, i);
            if (!di || !fido_dev_info_path(di))
                continue;
            found.push_back({fido_dev_info_path(di), static_cast<std::uint16_t>(fido_dev_info_vendor(di)),
                             static_cast<std::uint16_t>(fido_dev_info_product(di)),
                             fido_dev_info_manufacturer_string(di), fido_dev_info_product_string(di)});
        }
    }
    fido_dev_info_free(&list, max_listed_devices);
    return found;
}

std::optional<device_entry> describe_device(const std::string &path)
{
#ifdef KEYMOSS_VIRTUAL_KEY
    if (keymoss_is_udp_path(path.c_str()))
        return virtual_entry(path);
#endif
    for (device_entry &entry : hid_devices())
        if (entry.path == path)
            return std::move(entry);
    return std::nullopt;
}

std::vector<device_entry> devices_around(const std::string &path)
{
    std::vector<device_entry> found = hid_devices();
#ifdef KEYMOSS_VIRTUAL_KEY
    if (keymoss_is_udp_path(path.c_str()) && open_device(path, probe_timeout_ms, true))
        found.push_back(virtual_entry(path));
#else
    (void)path;
#endif
    return found;
}

std::vector<device_entry> attached_devices()
{
    std::vector<device_entry> found = hid_devices();
#ifdef KEYMOSS_VIRTUAL_KEY
    // Virtual keys announce themselves in KEYMOSS_VIRTUAL_KEYS, separated by commas or white space;
    // only those that answer are listed.
    const char *announced = std::getenv("KEYMOSS_VIRTUAL_KEYS");
    const std::string_view separators = ", \t\n\r\v\f";
    std::string_view rest = announced ? announced : "";
    for (std::size_t start = rest.find_first_not_of(separators); start != std::string_view::npos;
         start = rest.find_first_not_of(separators, start)) {
        const std::size_t end = std::min(rest.find_first_of(separators, start), rest.size());
        const std::string path(rest.substr(start, end - start));
        start = end;
        if (keymoss_is_udp_path(path.c_str()) && open_device(path, probe_timeout_ms, true))
            found.push_back(virtual_entry(path));
    }
#endif
    return found;
}

} // namespace korvex
