// Relying-party and credential listings through the passkey report to the passkeys window's rows:
// raw text, and the tool's own -L -r and -L -k listings read back.
#include "credentials/passkey_report.h"
#include "fuzz/check.h"
#include "korvex/encoding.h"
#include "korvex/format.h"
#include "korvex/text.h"
#include "tool/lines.h"
#include "tool/run.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

QString read(const std::string& out)
{
    bool ok = false;
    const QString text = tool::decode_output(QByteArray::fromStdString(out), &ok);
    FUZZ_CHECK(ok);
    return text;
}

bool holds_break(const QString& line)
{
    return tool::split_lines(line + u'x').size() != 1;
}

struct Party {
    QString id;
    std::vector<korvex::passkey> passkeys;
};

void check_round_trip(FuzzedDataProvider& input)
{
    std::vector<korvex::relying_party> listed(input.ConsumeIntegralInRange<std::size_t>(0, 5));
    std::vector<Party> expected;
    for (auto& party : listed) {
        party.id_hash = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 32));
        if (input.ConsumeBool())
            party.id = input.ConsumeRandomLengthString(40);
        const std::string shown = party.id ? korvex::visible(*party.id) : std::string();
        if (!shown.empty())
            expected.push_back({QString::fromStdString(shown), {}});
    }
    // Discovery lists the passkeys of every identifier the listing gives.
    const QStringList ids = credentials::relying_party_ids(read(korvex::relying_party_list(listed)));
    FUZZ_CHECK(ids.size() == static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(ids.at(i) == expected[i].id);

    QStringList blocks;
    for (Party& party : expected) {
        party.passkeys.resize(input.ConsumeIntegralInRange<std::size_t>(0, 4));
        for (auto& passkey : party.passkeys) {
            passkey.credential_id = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(1, 64));
            if (passkey.credential_id.empty())
                passkey.credential_id.push_back(0);
            if (input.ConsumeBool())
                passkey.user_name = input.ConsumeRandomLengthString(24);
        }
        const QStringList lines = credentials::credential_lines(read(korvex::passkey_list(party.passkeys)));
        FUZZ_CHECK(lines.size() == static_cast<qsizetype>(party.passkeys.size()));
        for (const QString& line : lines)
            FUZZ_CHECK(!holds_break(line));
        blocks << credentials::passkey_block(party.id, lines);
    }

    const QList<credentials::PasskeyRow> rows = credentials::parse_passkey_report(credentials::passkey_report(blocks));
    qsizetype row = 0;
    for (const Party& party : expected) {
        // A party marked as shortened by the key shows alone when it lists no passkey.
        if (party.passkeys.empty() && party.id.trimmed().endsWith(QLatin1String(" (shortened by the key)"))
            && !party.id.contains(QLatin1String("Domain: "))) {
            FUZZ_CHECK(row < rows.size() && rows.at(row).credential_id.isEmpty());
            ++row;
        }
        for (const auto& passkey : party.passkeys) {
            FUZZ_CHECK(row < rows.size());
            const credentials::PasskeyRow& shown = rows.at(row++);
            if (!party.id.contains(QLatin1String("Domain: ")))
                FUZZ_CHECK(shown.domain == party.id.trimmed());
            // The ID shown is the one the tool accepts after -i for this very credential.
            FUZZ_CHECK(shown.credential_id == QString::fromStdString(korvex::base64_encode(passkey.credential_id)));
            const auto decoded = korvex::base64_decode(shown.credential_id.toStdString());
            FUZZ_CHECK(decoded && *decoded == passkey.credential_id);
            // A one-word user name shows as the tool spells it; none shows as nothing. The user field
            // runs up to the next "User: " label, so of a name that ends in "User:" (the line's own
            // " " follows it) only the part before it comes back.
            std::string user = passkey.user_name.value_or(std::string());
            user.erase(0, user.find_first_not_of(' '));
            user.erase(user.find_last_not_of(' ') + 1);
            const QString name = QString::fromStdString(korvex::visible(user));
            if (name.contains(u' ') || name.contains(shown.credential_id))
                continue;
            if (name.endsWith(QLatin1String("User:")))
                FUZZ_CHECK(name.startsWith(shown.user));
            else
                FUZZ_CHECK(shown.user == (name == QLatin1String("(null)") ? QString() : name));
        }
    }
    FUZZ_CHECK(row == rows.size());
}

void check_raw(const QString& text)
{
    for (const QString& id : credentials::relying_party_ids(text))
        FUZZ_CHECK(!id.isEmpty() && !holds_break(id));
    for (const QString& line : credentials::credential_lines(text))
        FUZZ_CHECK(line.startsWith(QLatin1String("Credential ID: ")) && !holds_break(line));
    for (const credentials::PasskeyRow& row : credentials::parse_passkey_report(text)) {
        FUZZ_CHECK(row.credential_id == row.credential_id.trimmed() && !row.credential_id.contains(u','));
        FUZZ_CHECK(row.user == row.user.trimmed() && row.domain == row.domain.trimmed());
    }
    const qsizetype half = text.size() / 2;
    FUZZ_CHECK(credentials::remove_every(text, QString()) == text);
    const QString part = text.mid(half, 3);
    const QString cut = credentials::remove_every(text, part);
    FUZZ_CHECK(part.isEmpty() || cut.size() <= text.size() - part.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        check_raw(QString::fromStdString(input.ConsumeRemainingBytesAsString()));
    else
        check_round_trip(input);
    return 0;
}
