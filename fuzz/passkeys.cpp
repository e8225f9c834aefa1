// Relying-party and credential listings read into the passkeys window's rows: raw text, and the
// tool's own -L -r and -L -k listings read back.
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

    for (Party& party : expected) {
        party.passkeys.resize(input.ConsumeIntegralInRange<std::size_t>(0, 4));
        for (auto& passkey : party.passkeys) {
            passkey.credential_id = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(1, 64));
            if (passkey.credential_id.empty())
                passkey.credential_id.push_back(0);
            if (input.ConsumeBool())
                passkey.user_name = input.ConsumeRandomLengthString(24);
        }
        const QList<credentials::PasskeyRow> rows = credentials::passkey_rows(
            party.id, read(korvex::passkey_list(party.passkeys)));
        // A party marked as shortened by the key shows alone when it lists no passkey.
        if (party.passkeys.empty()) {
            const bool alone = party.id.endsWith(QLatin1String(" (shortened by the key)"));
            FUZZ_CHECK(rows.size() == (alone ? 1 : 0));
            FUZZ_CHECK(!alone || (rows.first().domain == party.id && rows.first().credential_id.isEmpty()));
            continue;
        }
        FUZZ_CHECK(rows.size() == static_cast<qsizetype>(party.passkeys.size()));
        for (std::size_t i = 0; i < party.passkeys.size(); ++i) {
            const korvex::passkey& passkey = party.passkeys[i];
            const credentials::PasskeyRow& shown = rows.at(qsizetype(i));
            FUZZ_CHECK(shown.domain == party.id);
            FUZZ_CHECK(!holds_break(shown.user));
            // The ID shown is the one the tool accepts after -i for this very credential.
            FUZZ_CHECK(shown.credential_id == QString::fromStdString(korvex::base64_encode(passkey.credential_id)));
            // The user reads back exactly as the key holds it, whatever labels, spaces or escapes it
            // holds; no name shows as nothing.
            FUZZ_CHECK(korvex::from_visible(shown.user.toStdString()) == passkey.user_name.value_or(std::string()));
        }
    }
}

void check_raw(const QString& text)
{
    for (const QString& id : credentials::relying_party_ids(text))
        FUZZ_CHECK(!id.isEmpty() && !holds_break(id));
    const QString rp_id = text.left(text.indexOf(u'\n'));
    for (const credentials::PasskeyRow& row : credentials::passkey_rows(rp_id, text)) {
        FUZZ_CHECK(row.domain == rp_id);
        FUZZ_CHECK(!holds_break(row.credential_id) && !holds_break(row.user));
        FUZZ_CHECK(row.credential_id.isEmpty() || !row.credential_id.contains(u' '));
    }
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
