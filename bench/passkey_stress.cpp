// Random relying parties and user names through fido2-korvex's printer and the passkeys window's
// reader, counting the rows whose cells do not read back as what the key holds.
//   passkey_stress PARTIES [SEED]
// Each party holds 0 to 3 passkeys. A domain or user cell is right when the tool's escapes, read
// back, give the key's text exactly (a user without a name shows an empty cell); a credential ID
// cell when it decodes to the key's ID. A row missing from the window counts as wrong in every
// column. Prints "RESULT rows=N wrong_id=N wrong_domain=N wrong_user=N".
#include "credentials/passkey_report.h"
#include "korvex/encoding.h"
#include "korvex/format.h"
#include "korvex/text.h"

#include <QList>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Pieces that trip readers: labels, separators, spaces, escapes and characters that hide.
const char* const pieces[] = {
    "Jane",
    "Q",
    "Public",
    "alice",
    "bob@example.org",
    "bank.example",
    "evil.example",
    "Domain:",
    "User:",
    "Credential",
    "ID:",
    ",",
    "(null)",
    "=",
    "= ",
    "@",
    "\\",
    "\\u{41}",
    "\xe2\x80\xae",
    "\xe2\x80\x8b",
    "\xef\xbb\xbf",
    "\t",
    "\xc3\xa9",
    "\xe6\x97\xa5\xe6\x9c\xac",
    "x",
    "mallory",
    "a b c d e f g h",
    "  ",
};
const char* const joints[] = {" ", " ", " ", "", "  "};

struct Party {
    std::string id;
    std::vector<korvex::passkey> passkeys;
};

std::string random_text(std::mt19937& random, int most_pieces)
{
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, most_pieces)(random);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += joints[random() % std::size(joints)];
        text += pieces[random() % std::size(pieces)];
    }
    if (random() % 8 == 0)
        text = " " + text;
    if (random() % 8 == 0)
        text += " ";
    return text;
}

std::optional<std::string> random_name(std::mt19937& random)
{
    switch (random() % 12) {
    case 0:
        return std::nullopt;
    case 1:
        return std::string("(null)");
    case 2:
        return std::string(1 + random() % 3, ' ');
    default:
        return random_text(random, 8);
    }
}

std::vector<Party> random_parties(std::mt19937& random, int count)
{
    std::vector<Party> parties(static_cast<std::size_t>(count));
    for (Party& party : parties) {
        do
            party.id = random_text(random, 5);
        while (party.id.empty());
        party.passkeys.resize(random() % 4);
        for (korvex::passkey& key : party.passkeys) {
            key.credential_id.resize(1 + random() % 64);
            for (auto& byte : key.credential_id)
                byte = static_cast<std::uint8_t>(random());
            key.user_name = random_name(random);
        }
    }
    return parties;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}
std::string read_back(const QString& cell)
{
    return korvex::from_visible(cell.toStdString());
}

// The window's rows for these parties, read from the tool's listings as discovery reads them.
QList<credentials::PasskeyRow> window_rows(const std::vector<Party>& parties)
{
    std::vector<korvex::relying_party> listed;
    for (const Party& party : parties)
        listed.push_back({korvex::bytes(32, 0xab), party.id, false});
    const QStringList ids = credentials::relying_party_ids(q(korvex::relying_party_list(listed)));
    QList<credentials::PasskeyRow> rows;
    for (qsizetype i = 0; i < ids.size() && i < qsizetype(parties.size()); ++i)
        rows += credentials::passkey_rows(ids.at(i), q(korvex::passkey_list(parties[std::size_t(i)].passkeys)));
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::atoi(argv[1]) <= 0) {
        std::fputs("usage: passkey_stress PARTIES [SEED]\n", stderr);
        return 2;
    }
    std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 36u);
    const std::vector<Party> parties = random_parties(random, std::atoi(argv[1]));
    const QList<credentials::PasskeyRow> rows = window_rows(parties);

    long expected = 0, wrong_id = 0, wrong_domain = 0, wrong_user = 0;
    qsizetype at = 0;
    for (const Party& party : parties) {
        for (const korvex::passkey& key : party.passkeys) {
            ++expected;
            if (at >= rows.size()) {
                ++wrong_id, ++wrong_domain, ++wrong_user;
                continue;
            }
            const credentials::PasskeyRow& row = rows.at(at++);
            wrong_id += korvex::base64_decode(row.credential_id.toStdString()) != key.credential_id;
            wrong_domain += read_back(row.domain) != party.id;
            const std::string name = key.user_name.value_or(std::string());
            wrong_user += read_back(row.user) != name;
        }
    }
    std::printf("RESULT rows=%ld wrong_id=%ld wrong_domain=%ld wrong_user=%ld extra_rows=%lld\n", expected, wrong_id,
                wrong_domain, wrong_user, static_cast<long long>(rows.size() - at));
    return 0;
}
