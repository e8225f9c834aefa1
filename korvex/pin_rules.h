// What makes a PIN one that a key could accept, checked before it is sent and costs a retry.
#pragma once

#include "korvex/secret.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

// CTAP 2.1: at least 4 code points, at most 63 bytes of UTF-8 in Unicode NFC.
constexpr std::size_t min_pin_code_points = 4;
constexpr std::size_t max_pin_bytes = 63;

enum class pin_problem { none, empty, too_short, too_long, not_text, mismatch, means_no_pin };

// The PIN keymoss's window takes for "no PIN": a key with it could never be used from there,
// so it is refused as a new PIN.
constexpr std::string_view no_pin_word = "0000";

// Puts pin in Unicode NFC in place, then checks it against the rules above and min_length
// (counted in code points, as keys do). Refused PINs are left empty.
pin_problem normalise_pin(secret &pin, std::size_t min_length = min_pin_code_points);

std::string pin_problem_text(pin_problem problem, std::size_t min_length = min_pin_code_points);

} // namespace korvex
