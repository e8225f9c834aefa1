#include "credentials/passkey_report.h"

#include "tool/lines.h"

#include <QRegularExpression>

namespace credentials {

namespace {

const QLatin1String domain_label("Domain: ");
const QLatin1String credential_label("Credential ID: ");
const QLatin1String user_label("User: ");
// How fido2-korvex -L -r marks a relying-party ID that the key keeps shortened.
const QLatin1String shortened_marker(" (shortened by the key)");

QStringList words(const QString& line)
{
    QStringList found;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool space = i == line.size() || line.at(i).isSpace();
        if (space && start >= 0) {
            found << line.mid(start, i - start);
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return found;
}

// The text after the first label, up to the earliest of the given ends after it (or the line's end).
QString field_after(const QString& line, QLatin1String label, const QStringList& ends)
{
    const qsizetype from = line.indexOf(label) + label.size();
    qsizetype to = line.size();
    for (const QString& end : ends) {
        const qsizetype at = line.indexOf(end, from);
        if (at >= 0 && at < to)
            to = at;
    }
    return line.mid(from, to - from);
}

} // namespace

QStringList relying_party_ids(const QString& out)
{
    static const QRegularExpression id_re(QStringLiteral("= (.+)$"));
    QStringList ids;
    for (const QString& line : tool::split_lines(out)) {
        const auto match = id_re.match(line);
        if (match.hasMatch())
            ids << match.captured(1);
    }
    return ids;
}

std::optional<QString> credential_line(const QString& tool_line)
{
    const QStringList w = words(tool_line);
    if (w.size() < 3)
        return std::nullopt;
    QString user_field = w.size() > 3 ? w.at(2) + u' ' + w.at(3) : w.at(2);
    const QString email_field = w.size() > 5 ? w.at(4) + u' ' + w.at(5) : QString();
    if (user_field == QLatin1String("(null)"))
        user_field.clear();
    QString user = user_field;
    QString email = email_field;
    // An address in the user place is the email; the one from words five and six is dropped.
    if (user_field.contains(u'@')) {
        email = user_field;
        user.clear();
    }
    return credential_label + w.at(1) + QLatin1String(", ") + user_label + user + u' ' + email;
}

QStringList credential_lines(const QString& out)
{
    QStringList lines;
    for (const QString& line : tool::split_lines(out)) {
        if (const auto credential = credential_line(line))
            lines << *credential;
    }
    return lines;
}

QString passkey_block(const QString& rp_id, const QStringList& lines)
{
    return domain_label + rp_id + u'\n' + lines.join(u'\n');
}

QString passkey_report(const QStringList& blocks)
{
    return blocks.join(QLatin1String("\n\n"));
}

QString remove_every(const QString& text, const QString& part)
{
    if (part.isEmpty())
        return text;
    QString kept;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, from)) {
        kept += QStringView(text).mid(from, at - from);
        from = at + part.size();
    }
    kept += QStringView(text).mid(from);
    return kept;
}

QList<PasskeyRow> parse_passkey_report(const QString& report)
{
    QList<PasskeyRow> rows;
    QString domain;
    bool listed = true;   // the current domain has a row
    // A party whose ID the key keeps shortened lists no passkeys by that ID; it still shows, alone.
    const auto close_domain = [&] {
        if (!listed && domain.endsWith(shortened_marker))
            rows.append({domain, QString(), QString()});
    };
    for (const QString& line : tool::split_lines(report)) {
        if (line.startsWith(domain_label)) {
            close_domain();
            domain = field_after(line, domain_label, {domain_label}).trimmed();
            listed = false;
        } else if (line.contains(credential_label) && line.contains(user_label)) {
            const QString id = field_after(line, credential_label, {QStringLiteral(","), credential_label}).trimmed();
            const QString user = field_after(line, user_label, {user_label}).trimmed();
            rows.append({domain, id, remove_every(user, id).trimmed()});
            listed = true;
        }
    }
    close_domain();
    return rows;
}

} // namespace credentials
