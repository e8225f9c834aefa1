#pragma once
#include <QList>
#include <QString>
#include <optional>

namespace keyinfo {

// What the storage run's standard error asks for, by the first error name found in it.
// InfoOnly: the storage counters cannot be read now, the information step still runs. Inform:
// an information box (not an error box) titled "PIN Code", then stop.
enum class StorageVerdict { Go, Stop, SetPin, InfoOnly, Inform };
struct StorageMessage {
    QString text;
    StorageVerdict verdict;
};
// Every message to show, in order; the last one's verdict decides (Go when none matched). A
// message that names a command names it for the device with this number.
QList<StorageMessage> storage_messages(const QString& err, const QString& number);

// The box for a key whose storage run found no CTAP2 (FIDO_ERR_INVALID_CBOR) and whose information
// says it speaks only U2F, in place of the older-key box.
QString u2f_only_message();

// Why a fingerprint listing failed, when its standard error names a cause other than an empty
// list: the PIN refused or blocked (as the storage run says it), the key asking for a new PIN, no
// key answering; nullopt for any other failure. The fingerprints were then not read, not found
// missing.
std::optional<QString> listing_failure_message(const QString& err, const QString& number);

} // namespace keyinfo
