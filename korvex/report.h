// Failures as the application reads them: the step that failed and libfido2's error name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// "fido2-korvex: <step>: FIDO_ERR_...", with an optional explanation after the name; without
// one, the errors a user can act on (a key to re-plug, one that does not answer) say what to do.
std::string failure_text(std::string_view step, int fido_error, std::string_view explanation = {});

// Once the transport saw the key hang up after it had answered, every failure of the run is the
// removal: fail() with an error name then says so instead, without libfido2's name for it.
void note_key_removed();
bool key_was_removed();
std::string_view key_removed_text();

// A process that has a key's node open, as /proc shows it to this user.
struct key_holder {
    int pid = 0;
    std::string name;
};

// Why a key's node could not be used, in words the user can act on. waited_ms: how long the tool
// waited for the key first.
std::string key_in_use_text(const std::vector<key_holder> &holders, int waited_ms);
std::string key_busy_text(int waited_ms);
std::string no_permission_text();

// Writes the failure to standard error and returns the exit status for it (always 1).
int fail(std::string_view step, int fido_error, std::string_view explanation = {});
int fail(std::string_view step, std::string_view reason);

// Writes an operation's output to standard output; returns exit status 0.
int print(const std::string &output);

// Before a PIN-protected listing talks to the key: FIDO_OK, FIDO_ERR_PIN_NOT_SET when the key
// has no PIN, FIDO_ERR_PIN_REQUIRED when it has one but none was given.
int pin_precheck(bool key_has_pin, bool pin_given);

} // namespace korvex
