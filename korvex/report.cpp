#include "korvex/report.h"

#include "korvex/format.h"

#include <cstdio>
#include <fido.h>

namespace korvex {

std::string failure_text(std::string_view step, int fido_error, std::string_view explanation)
{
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
