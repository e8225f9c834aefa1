#pragma once
#include <QString>
#include <optional>

namespace keyinfo {

// "Invalid PIN provided", with the retries left on a line of its own when err names them.
QString invalid_pin_message(const QString& err);
QString pin_auth_blocked_message();
// The key blocked its PIN for good; number is the device number whose reset the box names.
QString pin_blocked_message(const QString& number);

// The message for a run whose standard error names a PIN error, or nullopt when it names none.
std::optional<QString> pin_error_message(const QString& err, const QString& number);

// The device selection's prompt text, and the prompt that asks for a forgotten PIN in place.
QString pin_prompt_text();
QString forgotten_pin_prompt_text(const QString& device_label);

// The box text when the PIN held was entered for another device than the one a window names by label.
QString pin_of_another_device_message(const QString& label);

} // namespace keyinfo
