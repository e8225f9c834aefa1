#pragma once
#include <QString>
#include <optional>

namespace tool {

// True when the tool's standard error says that the key refused the PIN or blocked it
// (FIDO_ERR_PIN_INVALID, FIDO_ERR_PIN_AUTH_BLOCKED, FIDO_ERR_PIN_BLOCKED): that PIN must not be
// sent again.
bool names_pin_error(const QString& err);

// The retries the key has left, from "FIDO_ERR_PIN_INVALID (PIN retries left: N)".
std::optional<int> pin_retries_left(const QString& err);

} // namespace tool
