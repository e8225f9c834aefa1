// Failures as the application reads them: the step that failed and libfido2's error name.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// "fido2-korvex: <step>: FIDO_ERR_...", with an optional explanation after the name; without
// one, the errors a user can act on (a key to re-plug, one that does not answer) say what to do.
std::string failure_text(std::string_view step, int fido_error, std::string_view explanation = {});

// Writes the failure to standard error and returns the exit status for it (always 1).
int fail(std::string_view step, int fido_error, std::string_view explanation = {});
int fail(std::string_view step, std::string_view reason);

// Writes an operation's output to standard output; returns exit status 0.
int print(const std::string &output);

// Before a PIN-protected listing talks to the key: FIDO_OK, FIDO_ERR_PIN_NOT_SET when the key
// has no PIN, FIDO_ERR_PIN_REQUIRED when it has one but none was given.
int pin_precheck(bool key_has_pin, bool pin_given);

} // namespace korvex
