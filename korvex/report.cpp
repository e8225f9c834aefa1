#include "korvex/report.h"

#include "korvex/format.h"

#include <cstdio>
#include <fido.h>

namespace korvex {

namespace {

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

int fail(std::string_view step, int fido_error, std::string_view explanation)
{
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
