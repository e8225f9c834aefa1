#include "korvex/report.h"

#include "korvex/format.h"
#include "korvex/listing.h"
#include "korvex/text.h"

#include <cstdio>
#include <fido.h>

namespace korvex {

namespace {

bool removed = false;

std::string seconds(int ms)
{
    return std::to_string((ms + 500) / 1000) + " s";
}

// What the user can do about the errors whose name alone says too little.
std::string_view what_to_do(int fido_error)
{
    switch (fido_error) {
    case FIDO_ERR_PIN_AUTH_BLOCKED:
        return "three wrong PINs in a row: unplug the key and plug it in again before the next try";
    case FIDO_ERR_RX:
        return "no key answers at this device: check that the key is plugged in, unplug it and plug it in "
               "again, and choose it anew from fido2-korvex -L";
    default:
        return {};
    }
}

} // namespace

std::string failure_text(std::string_view step, int fido_error, std::string_view explanation)
{
    if (explanation.empty())
        explanation = what_to_do(fido_error);
    std::string reason = fido_strerr(fido_error);
    if (!explanation.empty())
        reason += " (" + std::string(explanation) + ")";
    return error_line(step, reason);
}

void note_key_removed()
{
    removed = true;
}

bool key_was_removed()
{
    return removed;
}

std::string_view key_removed_text()
{
    return "the key was removed: plug it in again and choose it anew from fido2-korvex -L";
}

std::string key_in_use_text(const std::vector<key_holder> &holders, int waited_ms)
{
    constexpr std::size_t named = 3;
    std::string who;
    for (std::size_t i = 0; i < holders.size() && i < named; ++i)
        who += (who.empty() ? " (" : ", ") + printable(holders[i].name) + ", process " + std::to_string(holders[i].pid);
    if (holders.size() > named)
        who += " and " + std::to_string(holders.size() - named) + " more";
    if (!who.empty())
        who += ")";
    return "the key is in use by another program" + who + "; waited " + seconds(waited_ms) + " for it: close "
           + (holders.empty() ? "the program that uses it (a browser, say)" : "that program")
           + " or let it finish, then try again";
}

std::string key_busy_text(int waited_ms)
{
    return "the key is still busy with an earlier request, perhaps of a program that ended; waited "
           + seconds(waited_ms) + " for it: try again in a moment, or unplug the key and plug it in again";
}

std::string no_permission_text()
{
    return "this device is not open to this user (permission denied); if it is a security key, " + udev_rules_advice();
}

int fail(std::string_view step, int fido_error, std::string_view explanation)
{
    if (removed)
        return fail(step, key_removed_text());
    std::fputs(failure_text(step, fido_error, explanation).c_str(), stderr);
    return 1;
}

int fail(std::string_view step, std::string_view reason)
{
    std::fputs(error_line(step, reason).c_str(), stderr);
    return 1;
}

int print(const std::string &output)
{
    std::fputs(output.c_str(), stdout);
    return 0;
}

int pin_precheck(bool key_has_pin, bool pin_given)
{
    if (!key_has_pin)
        return FIDO_ERR_PIN_NOT_SET;
    if (!pin_given)
        return FIDO_ERR_PIN_REQUIRED;
    return FIDO_OK;
}

} // namespace korvex
