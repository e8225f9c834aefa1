#pragma once
// The passkey report: the text that discovery writes from the tool's listings and the passkeys
// window reads back into rows. Text only; no widgets.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace credentials {

// The relying-party identifiers of a relying-party listing: on each line, the text after the
// leftmost "= " that has something after it. Neither trimmed nor de-duplicated.
QStringList relying_party_ids(const QString& out);

// "Credential ID: " + ID + ", User: " + user + " " + email, from one line of a credential
// listing; nullopt for a line of fewer than three words.
std::optional<QString> credential_line(const QString& tool_line);

// The credential lines of a whole credential listing, in order.
QStringList credential_lines(const QString& out);

// "Domain: " + identifier + line feed, then the credential lines joined by line feeds.
QString passkey_block(const QString& rp_id, const QStringList& lines);

// The blocks joined by two line feeds; no blocks give the empty text.
QString passkey_report(const QStringList& blocks);

struct PasskeyRow {
    QString domain;
    QString credential_id;
    QString user;
    bool operator==(const PasskeyRow&) const = default;
};

// The rows of a report, in order: one per credential line, under the latest "Domain: " line. A
// domain that the tool marks "(shortened by the key)" and that has no credential line gives one
// row of its own with an empty credential ID and user.
QList<PasskeyRow> parse_passkey_report(const QString& report);

// text with every occurrence of part cut out, scanning the original once from left to right;
// an empty part cuts nothing.
QString remove_every(const QString& text, const QString& part);

} // namespace credentials
