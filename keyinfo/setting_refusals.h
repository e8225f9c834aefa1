#pragma once
#include <QString>
#include <optional>

namespace keyinfo {

// The box text for a settings run that failed, from its standard error: a wrong or blocked PIN, a key
// without authenticatorConfig, a setting the key refused; nullopt for any other failure.
std::optional<QString> setting_refusal_message(const QString& err, const QString& number);

} // namespace keyinfo
