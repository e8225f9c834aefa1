#pragma once
#include "keyinfo/info_rows.h"

#include <QString>
#include <optional>

namespace keyinfo {

// Whether some row enables each feature button.
bool passkeys_enabled(const Rows& rows);
bool fingerprints_enabled(const Rows& rows);
bool change_pin_enabled(const Rows& rows);

// The "versions" row names U2F and no FIDO2 version: the key has no CTAP2 command at all, a reset
// among them.
bool u2f_only(const Rows& rows);

// The key's settings (Key menu): the "options" row lists authnrCfg=true, CTAP 2.1 authenticatorConfig.
bool settings_enabled(const Rows& rows);
// Always-UV as the "always uv" row says it, yes or no; nullopt when the key has no such setting.
std::optional<bool> always_uv_state(const Rows& rows);

// A value reads as a decimal integer with optional sign, white space around it ignored.
bool positive_integer(const QString& value);
bool non_negative_integer(const QString& value);

} // namespace keyinfo
