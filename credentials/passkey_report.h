#pragma once
// The passkeys window's rows, read straight from the tool's listings: the relying parties of
// -L -r, then each one's passkeys of -L -k. Text only; no widgets.
#include <QList>
#include <QString>
#include <QStringList>

namespace credentials {

// The relying-party identifiers of a relying-party listing: on each line, the text after the
// leftmost "= " that has something after it. Neither trimmed nor de-duplicated.
QStringList relying_party_ids(const QString& out);

struct PasskeyRow {
    QString domain;
    QString credential_id;
    QString user;
    bool operator==(const PasskeyRow&) const = default;
};

// The rows of one relying party's credential listing, in order. On each line of three words or
// more, the credential ID is the word after the line number and the user is the rest of the line
// after the one white space that follows the ID, exactly as the tool printed it (escapes kept);
// "(null)", the tool's word for a passkey without a user name, shows as an empty user. The
// domain is rp_id as the relying-party listing gave it. A party that the tool marks "(shortened
// by the key)" and that lists no passkey gives one row of its own, with an empty credential ID
// and user.
QList<PasskeyRow> passkey_rows(const QString& rp_id, const QString& listing);

} // namespace credentials
