#include "credentials/passkey_report.h"

#include "tool/lines.h"

#include <QRegularExpression>

namespace credentials {

namespace {

// How fido2-korvex -L -r marks a relying-party ID that the key keeps shortened.
const QLatin1String shortened_marker(" (shortened by the key)");

// Where the white space that starts at from ends, and where the word that starts at from ends.
qsizetype skip_space(const QString& line, qsizetype from)
{
    while (from < line.size() && line.at(from).isSpace())
        ++from;
    return from;
}
qsizetype skip_word(const QString& line, qsizetype from)
{
    while (from < line.size() && !line.at(from).isSpace())
        ++from;
    return from;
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

QList<PasskeyRow> passkey_rows(const QString& rp_id, const QString& listing)
{
    QList<PasskeyRow> rows;
    for (const QString& line : tool::split_lines(listing)) {
        const qsizetype id_from = skip_space(line, skip_word(line, skip_space(line, 0)));
        const qsizetype id_to = skip_word(line, id_from);
        // The third word, if any, starts after the space run; the user starts after one space.
        if (id_from == id_to || skip_space(line, id_to) == line.size())
            continue;
        QString user = line.mid(id_to + 1);
        if (user == QLatin1String("(null)"))
            user.clear();
        rows.append({rp_id, line.mid(id_from, id_to - id_from), user});
    }
    if (rows.isEmpty() && rp_id.endsWith(shortened_marker))
        rows.append({rp_id, QString(), QString()});
    return rows;
}

} // namespace credentials
