// -S -u, -S -l and -S -f: the key's settings through CTAP 2.1 authenticatorConfig.
#include "korvex/device.h"
#include "korvex/korvex.h"
#include "korvex/prompt.h"
#include "korvex/report.h"

#include <fido/config.h>

namespace korvex {

namespace {

constexpr std::string_view min_length_step = "minimum pin length";

// Opens the key and finds its PIN: the one given with -w, else asked on the terminal. A key
// without a PIN takes its settings without one, so then none is asked for.
int start_settings(pin_session &session, const options &opts, std::string_view step, const secret &given)
{
    session.dev = open_key(opts.device, step, feature::settings, session.facts, captured_timeout_ms);
    if (!session.dev)
        return 1;
    if (!fido_dev_has_pin(session.dev.get()))
        return 0;
    if (!given.empty())
        return session.pin.assign(given.view()) ? 0 : fail(step, "the PIN is too long");
    if (session.tty.fd < 0)
        return fail(step, FIDO_ERR_PIN_REQUIRED, "give the PIN with -w, or run on a terminal to be asked for it");
    return ask_session_pin(session, step);
}

const char *pin_of(const pin_session &session)
{
    return session.pin.empty() ? nullptr : session.pin.c_str();
}

// Why the key refused a change, where its answer alone does not say it.
std::string refusal(const pin_session &session, std::string_view step, int fido_error)
{
    switch (fido_error) {
    case FIDO_ERR_PIN_POLICY_VIOLATION:
        if (session.facts.new_pin_required)
            return "the key asks for a new PIN first: change it with fido2-korvex -C";
        if (step == min_length_step)
            return "a key only raises its minimum PIN length; it is " + std::to_string(session.facts.min_pin_length)
                   + " now";
        return "";
    case FIDO_ERR_PIN_REQUIRED:
        return "the key wants a PIN for its settings: set one with fido2-korvex -S";
    case FIDO_ERR_KEY_STORE_FULL:
        return "the key takes fewer relying parties than that";
    }
    return "";
}

int failed(const pin_session &session, std::string_view step, int fido_error)
{
    return fail_with_retries(session.dev.get(), step, fido_error, refusal(session, step, fido_error));
}

// Reads the settings back, so that what the key now asks for can be told.
bool new_pin_required(fido_dev_t *dev)
{
    key_facts facts;
    return read_key_facts(dev, facts) && facts.new_pin_required;
}

} // namespace

int set_always_uv(const options &opts, const secret &pin)
{
    constexpr std::string_view step = "always uv";
    pin_session session;
    if (const int status = start_settings(session, opts, step, pin))
        return status;
    const std::optional<bool> current = option_value(session.facts.options, "alwaysUv");
    if (!current)
        return fail(step, FIDO_ERR_UNSUPPORTED_OPTION, "this key has no always-UV setting");
    const std::string state = opts.always_uv_on ? "on" : "off";
    // The key only toggles, so the wanted state is compared with the one it reports.
    if (*current == opts.always_uv_on)
        return print("Always-UV is already " + state + ".\n");
    if (const int r = fido_dev_toggle_always_uv(session.dev.get(), pin_of(session)); r != FIDO_OK)
        return failed(session, step, r);
    return print("Always-UV is now " + state + ".\n");
}

int set_min_pin_length(const options &opts, const secret &pin)
{
    constexpr std::string_view step = min_length_step;
    pin_session session;
    if (const int status = start_settings(session, opts, step, pin))
        return status;
    if (!has_option(session.facts.options, "setMinPINLength"))
        return fail(step, FIDO_ERR_UNSUPPORTED_OPTION, "this key has no minimum PIN length setting");
    fido_dev_t *dev = session.dev.get();
    // The relying parties go first: a new minimum above the PIN's length makes the key refuse
    // further PIN use until the PIN is changed.
    std::string output;
    if (!opts.rp_ids.empty()) {
        std::vector<const char *> rp_ids;
        for (const std::string &rp_id : opts.rp_ids)
            rp_ids.push_back(rp_id.c_str());
        if (const int r = fido_dev_set_pin_minlen_rpid(dev, rp_ids.data(), rp_ids.size(), pin_of(session));
            r != FIDO_OK)
            return failed(session, step, r);
        output += "Relying parties that may read the minimum PIN length: " + std::to_string(rp_ids.size()) + ".\n";
    }
    if (const int r = fido_dev_set_pin_minlen(dev, opts.min_pin_length, pin_of(session)); r != FIDO_OK) {
        print(output);
        return failed(session, step, r);
    }
    output += "Minimum PIN length: " + std::to_string(opts.min_pin_length) + ".\n";
    if (new_pin_required(dev))
        output += "The PIN is shorter than that: the key asks for a new PIN before it takes the PIN again "
                  "(fido2-korvex -C).\n";
    return print(output);
}

int force_pin_change(const options &opts, const secret &pin)
{
    constexpr std::string_view step = "force pin change";
    pin_session session;
    if (const int status = start_settings(session, opts, step, pin))
        return status;
    if (!fido_dev_has_pin(session.dev.get()))
        return fail(step, FIDO_ERR_PIN_NOT_SET, "set one with fido2-korvex -S first");
    if (const int r = fido_dev_force_pin_change(session.dev.get(), pin_of(session)); r != FIDO_OK)
        return failed(session, step, r);
    return print("The key asks for a new PIN before it takes the PIN again (fido2-korvex -C).\n");
}

} // namespace korvex
