#pragma once
// The fingerprint template listing as list entries, and the template ID an entry holds. Text only.
#include <QString>
#include <QStringList>
#include <optional>

namespace credentials {

// The whole output trimmed at both ends, then split at line feeds; every piece is one entry,
// untrimmed, blank ones included (so empty output gives one blank entry).
QStringList template_entries(const QString& out);

// The first word of the text between the entry's first and second ":" (or after its only ":");
// nullopt when the entry has no ":" or that text is blank.
std::optional<QString> template_id(const QString& entry);

// The name an entry shows after its template ID (the text after its second ":", trimmed); empty
// when it has none or the tool shows "(null)" for a template without a name.
QString template_name(const QString& entry);

} // namespace credentials
