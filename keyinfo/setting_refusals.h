#pragma once
#include "keyinfo/info_rows.h"

#include <QString>
#include <optional>

namespace keyinfo {

// The box text for a settings run that failed, from its standard error: a wrong or blocked PIN, a key
// without authenticatorConfig, a setting the key refused; nullopt for any other failure.
std::optional<QString> setting_refusal_message(const QString& err, const QString& number);

// What the information box says once a setting took effect, from the rows read back afterwards;
// empty when they do not show the setting. A key that now asks for a new PIN says so at the end.
enum class Setting { AlwaysUv, MinPinLength, NewPin };
QString setting_confirmation(Setting setting, const Rows& rows);

// The question before a minimum PIN length above the length of the PIN held (in code points).
QString pin_shorter_question(qsizetype pin_length, int minimum);

} // namespace keyinfo
