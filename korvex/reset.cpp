// -R: resetting a key, asked for and confirmed on the terminal.
#include "korvex/device.h"
#include "korvex/korvex.h"
#include "korvex/prompt.h"
#include "korvex/report.h"

namespace korvex {

namespace {

// What the key's refusal means for the user; keys give no reason of their own.
std::string_view reset_refusal(int fido_error)
{
    switch (fido_error) {
    case FIDO_ERR_NOT_ALLOWED:
        return "the key accepts a reset only within its first seconds after being plugged in: unplug it, "
               "plug it in and run fido2-korvex -R again at once; nothing was erased";
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_USER_ACTION_TIMEOUT:
        return "the key was not touched in time; nothing was erased";
    case FIDO_ERR_OPERATION_DENIED:
        return "the reset was declined at the key; nothing was erased";
    case FIDO_ERR_INVALID_COMMAND:
        return "this key cannot be reset this way";
    }
    return "";
}

} // namespace

int reset_key(const options &opts)
{
    constexpr std::string_view step = "reset";
    key_facts facts;
    const device dev = open_key(opts.device, step, feature::any, facts, no_timeout);
    if (!dev)
        return 1;
    const terminal tty;
    if (tty.fd < 0)
        return fail(step, "no terminal to confirm the reset on");
    say(tty.fd, reset_warning());
    if (!ask_for_word(tty.fd, "Type reset to erase the key, or anything else to keep it: ", "reset"))
        return fail(step, "cancelled, nothing erased");
    say(tty.fd, "Touch the key now.\n");
    if (const int r = fido_dev_reset(dev.get()); r != FIDO_OK)
        return fail(step, r, reset_refusal(r));
    say(tty.fd, "The key is reset: it holds no passkeys, no fingerprints and no PIN.\n");
    return 0;
}

} // namespace korvex
