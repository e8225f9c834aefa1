#include "korvex/device.h"

#include "korvex/prompt.h"
#include "korvex/report.h"
#include "korvex/text.h"
#include "korvex/transport.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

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

// Virtual keys always go through the tool's transport; USB keys through libfido2's own
// unless they need what only ours does.
device open_through(const std::string &path, int timeout_ms, bool own_transport, bool quiet)
{
    device dev(fido_dev_new());
    int r = dev ? fido_dev_set_timeout(dev.get(), timeout_ms) : FIDO_ERR_INTERNAL;
    if (r == FIDO_OK && own_transport)
        r = fido_dev_set_io_functions(dev.get(), transport_io());
    if (r == FIDO_OK)
        r = fido_dev_open(dev.get(), path.c_str());
    if (r != FIDO_OK) {
        if (!quiet)
            fail("open " + printable(path), r,
                "no key answers at this device string: check that the key is plugged in, or choose it anew "
                "from fido2-korvex -L");
        return {};
    }
    return dev;
}

bool is_virtual(const std::string &path)
{
#ifdef KEYMOSS_VIRTUAL_KEY
    return keymoss_is_udp_path(path.c_str());
#else
    (void)path;
    return false;
#endif
}

// Test hook of virtual-key builds: KEYMOSS_KORVEX_PREVIEW_COMMANDS=1 sends libfido2's bytes
// unchanged, to show what a key that knows only the final commands gets without the rewrite.
bool rewrite_switched_off()
{
#ifdef KEYMOSS_VIRTUAL_KEY
    const char *hook = std::getenv("KEYMOSS_KORVEX_PREVIEW_COMMANDS");
    return hook && std::string_view(hook) == "1";
#else
    return false;
#endif
}

// Whether the command bytes sent to this key depend on its getInfo options, which libfido2
// reads while opening but does not hand out: then the tool reads them once more.
bool may_rewrite_commands(const std::string &path)
{
    return libfido2_sends_preview_commands() && !rewrite_switched_off() && transport_opens(path);
}

} // namespace

device open_device(const std::string &path, int timeout_ms, bool quiet)
{
    return open_through(path, timeout_ms, is_virtual(path), quiet);
}

bool speak_final_commands(device &dev, const std::string &path, const key_facts &facts, int timeout_ms)
{
    const final_commands commands = final_commands_for(facts.options);
    if (!commands.any() || !may_rewrite_commands(path))
        return true;
    if (!is_virtual(path)) {
        dev.reset();   // the node is held (locked) until it is closed
        dev = open_through(path, timeout_ms, true, false);
        if (!dev)
            return false;
    }
    set_final_commands(dev.get(), commands);
    return true;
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
    if (!dev || !read_key_facts(dev.get(), facts) || !speak_final_commands(dev, path, facts, timeout_ms))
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

bool use_final_commands(device &dev, const std::string &path, int fido_error)
{
    if (fido_error != FIDO_ERR_INVALID_COMMAND || !may_rewrite_commands(path))
        return false;
    key_facts facts;
    if (!read_key_facts(dev.get(), facts) || !final_commands_for(facts.options).any())
        return false;
    return speak_final_commands(dev, path, facts, captured_timeout_ms) && dev;
}

device open_for_listing(const std::string &path, std::string_view step, feature needed, const secret &pin)
{
    key_facts facts;
    // libfido2 has read getInfo while opening and keeps whether the key has credential
    // management and a PIN, which is all a passkey listing checks: no second getInfo for it. A
    // key that refuses libfido2's command bytes gets the final ones later (use_final_commands).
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
                static_cast<std::uint16_t>(fido_dev_info_product(di)), fido_dev_info_manufacturer_string(di),
                fido_dev_info_product_string(di)});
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
