// -S and -C: setting a first PIN and changing it, both asked for on the terminal.
#include "korvex/device.h"
#include "korvex/korvex.h"
#include "korvex/prompt.h"
#include "korvex/report.h"

#include <string>

namespace korvex {

int set_pin(const options &opts)
{
    constexpr std::string_view step = "set pin";
    key_facts facts;
    const device dev = open_key(opts.device, step, feature::any, facts, no_timeout);
    if (!dev)
        return 1;
    if (!fido_dev_supports_pin(dev.get()))
        return fail(step, "this key does not support a PIN");
    if (fido_dev_has_pin(dev.get()))
        return fail(step, "this key already has a PIN; change it with fido2-korvex -C");
    const terminal tty;
    if (tty.fd < 0)
        return fail(step, "no terminal to ask for the PIN");
    const std::uint64_t min_length = effective_min_pin_length(facts.min_pin_length);
    say(tty.fd, "Choose a PIN of at least " + std::to_string(min_length) + " characters for this key.\n");
    secret pin;
    if (!read_new_pin(tty.fd, min_length, pin))
        return fail(step, "no PIN set");
    if (const int r = fido_dev_set_pin(dev.get(), pin.c_str(), nullptr); r != FIDO_OK)
        return fail(step, r);
    say(tty.fd, "PIN set.\n");
    return 0;
}

int change_pin(const options &opts)
{
    constexpr std::string_view step = "change pin";
    pin_session session;
    if (const int status = start_pin_session(session, opts.device, step, feature::any))
        return status;
    const std::uint64_t min_length = effective_min_pin_length(session.facts.min_pin_length);
    say(session.tty.fd, "Choose a new PIN of at least " + std::to_string(min_length) + " characters.\n");
    secret new_pin;
    if (!read_new_pin(session.tty.fd, min_length, new_pin))
        return fail(step, "PIN not changed");
    if (const int r = fido_dev_set_pin(session.dev.get(), new_pin.c_str(), session.pin.c_str()); r != FIDO_OK)
        return fail_with_retries(session.dev.get(), step, r,
                                 r == FIDO_ERR_PIN_POLICY_VIOLATION
                                     ? "the key refused the new PIN; it may have to differ from the old one"
                                     : "");
    say(session.tty.fd, "PIN changed.\n");
    return 0;
}

} // namespace korvex
