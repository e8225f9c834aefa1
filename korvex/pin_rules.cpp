#include "korvex/pin_rules.h"

#include "korvex/text.h"

#include <algorithm>
#include <cstring>
#include <utf8proc.h>

namespace korvex {

namespace {

constexpr utf8proc_option_t nfc = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
// A canonical decomposition makes at most four code points of one.
constexpr std::size_t code_point_room = 4 * secret::capacity;

// NFC into pin, through a buffer of our own so that no copy of the PIN is left unwiped.
pin_problem to_nfc(secret &pin)
{
    utf8proc_int32_t buffer[code_point_room + 1];
    const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(pin.data);
    const utf8proc_ssize_t points = utf8proc_decompose(bytes, static_cast<utf8proc_ssize_t>(pin.size), buffer,
                                                       static_cast<utf8proc_ssize_t>(code_point_room), nfc);
    pin_problem problem = pin_problem::not_text;
    if (points >= 0 && static_cast<std::size_t>(points) > code_point_room) {
        problem = pin_problem::too_long;
    } else if (points >= 0) {
        const utf8proc_ssize_t length = utf8proc_reencode(buffer, points, nfc);
        if (length >= 0) {
            const std::string_view composed(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(length));
            problem = pin.assign(composed) ? pin_problem::none : pin_problem::too_long;
        }
    }
    wipe(buffer, sizeof buffer);
    return problem;
}

pin_problem check(secret &pin, std::size_t min_length)
{
    if (pin.empty())
        return pin_problem::empty;
    if (std::memchr(pin.data, 0, pin.size) != nullptr || !utf8_length(pin.view()))
        return pin_problem::not_text;
    if (const pin_problem problem = to_nfc(pin); problem != pin_problem::none)
        return problem;
    if (pin.size > max_pin_bytes)
        return pin_problem::too_long;
    if (*utf8_length(pin.view()) < std::max(min_length, min_pin_code_points))
        return pin_problem::too_short;
    return pin_problem::none;
}

} // namespace

pin_problem normalise_pin(secret &pin, std::size_t min_length)
{
    const pin_problem problem = check(pin, min_length);
    if (problem != pin_problem::none)
        pin.clear();
    return problem;
}

std::string pin_problem_text(pin_problem problem, std::size_t min_length)
{
    switch (problem) {
    case pin_problem::none:
        return {};
    case pin_problem::empty:
        return "The PIN must not be empty.";
    case pin_problem::too_short:
        return "The PIN must have at least " + std::to_string(std::max(min_length, min_pin_code_points))
               + " characters.";
    case pin_problem::too_long:
        return "The PIN may have at most " + std::to_string(max_pin_bytes) + " bytes.";
    case pin_problem::not_text:
        return "The PIN is not valid UTF-8 text.";
    case pin_problem::mismatch:
        return "The two PINs do not match.";
    case pin_problem::means_no_pin:
        return "keymoss takes this PIN for \"no PIN\", so the key could not be used from its window: choose another.";
    }
    return {};
}

} // namespace korvex
