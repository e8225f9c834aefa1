#include "keyinfo/storage_messages.h"

#include "keyinfo/pin_messages.h"

#include <QStringList>
#include <algorithm>

namespace keyinfo {

namespace {

struct ErrorName {
    QStringList names;
    StorageMessage message;
};

const QList<ErrorName>& error_names()
{
    static const QList<ErrorName> table = {
        {{QStringLiteral("FIDO_ERR_PIN_INVALID")}, {invalid_pin_message({}), StorageVerdict::Stop}},
        {{QStringLiteral("FIDO_ERR_INVALID_ARGUMENT")}, {QStringLiteral("Invalid PIN provided"), StorageVerdict::Stop}},
        {{QStringLiteral("FIDO_ERR_PIN_AUTH_BLOCKED")}, {pin_auth_blocked_message(), StorageVerdict::Stop}},
        // Blocked for good: no re-plug helps, so the box names the way out and what it costs.
        {{QStringLiteral("FIDO_ERR_PIN_BLOCKED")}, {pin_blocked_message(QStringLiteral("%1")), StorageVerdict::Stop}},
        // The key has a PIN and none was given (0000 or nothing typed): nothing to set.
        {{QStringLiteral("FIDO_ERR_PIN_REQUIRED")},
         {QStringLiteral("This key has a PIN, and none was given. Choose the device again and enter its PIN."),
          StorageVerdict::Inform}},
        {{QStringLiteral("FIDO_ERR_PIN_NOT_SET")},
         {QStringLiteral("No PIN set for this key. Passkeys can be managed only with a PIN set. You will be "
                         "prompted to create a PIN on the next window"),
          StorageVerdict::SetPin}},
        {{QStringLiteral("FIDO_ERR_INVALID_CBOR")},
         {QStringLiteral("This is an older key (probably FIDO2.0). No passkey management is possible with this "
                         "key. Only basic information will be shown."),
          StorageVerdict::Go}},
        // A key told to require a new PIN refuses its PIN until then; what it tells without one still shows.
        {{QStringLiteral("FIDO_ERR_PIN_POLICY_VIOLATION")},
         {QStringLiteral("This key asks for a new PIN before it accepts its PIN again, so its passkeys cannot be "
                         "read now. Change the PIN first; only the key's information is shown."),
          StorageVerdict::InfoOnly}},
        {{QStringLiteral("FIDO_ERR_INTERNAL")},
         {QStringLiteral("Internal error communicating with the device. Please try unplugging and replugging "
                         "the device, then refresh the device list."),
          StorageVerdict::Stop}},
    };
    return table;
}

} // namespace

QList<StorageMessage> storage_messages(const QString& err, const QString& number)
{
    QList<StorageMessage> messages;
    for (const ErrorName& row : error_names()) {
        const bool found = std::any_of(row.names.begin(), row.names.end(),
                                       [&](const QString& name) { return err.contains(name); });
        if (!found)
            continue;
        StorageMessage message = row.message;
        message.text.replace(QLatin1String("%1"), number);
        if (row.names.first() == QLatin1String("FIDO_ERR_PIN_INVALID"))
            message.text = invalid_pin_message(err);
        messages << message;
        if (row.message.verdict != StorageVerdict::Go)
            break;
    }
    return messages;
}

QString u2f_only_message()
{
    return QStringLiteral("This key speaks only U2F, the protocol before FIDO2: it holds no passkeys, PIN or "
                          "fingerprints to manage here. Only basic information is shown.");
}

std::optional<QString> listing_failure_message(const QString& err, const QString& number)
{
    if (const auto pin = pin_error_message(err, number))
        return pin;
    if (err.contains(QLatin1String("FIDO_ERR_PIN_POLICY_VIOLATION")))
        return QStringLiteral("This key asks for a new PIN before it accepts its PIN again, so its fingerprints "
                              "cannot be read now. Change the PIN first.");
    if (err.contains(QLatin1String("FIDO_ERR_RX")))
        return QStringLiteral("No key answers at this device: check that it is plugged in, then press Refresh in "
                              "the main window and choose it anew.");
    return std::nullopt;
}

} // namespace keyinfo
