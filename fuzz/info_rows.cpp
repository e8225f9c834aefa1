// Key/value rows of the information table and the button gating over them: raw text, and the
// tool's own -I and -I -c reports read back.
#include "fuzz/check.h"
#include "keyinfo/gating.h"
#include "keyinfo/info_rows.h"
#include "keyinfo/storage_messages.h"
#include "korvex/format.h"
#include "korvex/text.h"
#include "tool/lines.h"
#include "tool/run.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace {

QList<QStringList> rows_of(const std::string& out)
{
    bool ok = false;
    const QString text = tool::decode_output(QByteArray::fromStdString(out), &ok);
    FUZZ_CHECK(ok);
    return keyinfo::key_value_rows(text);
}

// Names from the key, as the tool prints them; a name that reads "fingerprint" in any case
// enables the Fingerprints button by itself.
struct Names {
    bool says_fingerprint = false;
    std::string take(FuzzedDataProvider& input)
    {
        std::string name = input.ConsumeRandomLengthString(24);
        if (QString::fromStdString(korvex::printable(name)).toLower().contains(QLatin1String("fingerprint")))
            says_fingerprint = true;
        return name;
    }
    std::vector<std::string> list(FuzzedDataProvider& input)
    {
        std::vector<std::string> names(input.ConsumeIntegralInRange<std::size_t>(0, 4));
        for (auto& name : names)
            name = take(input);
        return names;
    }
};

void check_info_report(FuzzedDataProvider& input)
{
    Names names;
    korvex::key_info info;
    info.manufacturer = names.take(input);
    info.product = names.take(input);
    info.fido2 = input.ConsumeBool();
    info.pin_set = input.ConsumeBool();
    if (input.ConsumeBool())
        info.pin_retries = input.ConsumeIntegralInRange(0, 8);
    info.min_pin_length = input.ConsumeIntegralInRange<std::uint64_t>(0, 64);
    info.uv_modality = input.ConsumeIntegral<std::uint16_t>();
    if (input.ConsumeBool())
        info.sensor = korvex::sensor_info{input.ConsumeIntegralInRange(0, 3), input.ConsumeIntegralInRange(0, 16)};
    info.versions = names.list(input);
    info.extensions = names.list(input);
    for (const std::string& option : names.list(input))
        info.options.emplace_back(option, input.ConsumeBool());
    if (input.ConsumeBool())
        info.options.emplace_back(input.ConsumeBool() ? "bioEnroll" : "credMgmt", input.ConsumeBool());
    info.aaguid = input.ConsumeBytes<std::uint8_t>(16);
    info.maxmsgsiz = input.ConsumeIntegral<std::uint64_t>();

    const std::string out = korvex::info_report(info);
    const QList<QStringList> rows = rows_of(out);
    // Every line of the report is one row.
    FUZZ_CHECK(rows.size() == std::count(out.begin(), out.end(), '\n'));
    if (!names.says_fingerprint)
        FUZZ_CHECK(keyinfo::fingerprints_enabled(rows) == (info.fido2 && korvex::has_fingerprint_sensor(info)));
    FUZZ_CHECK(!keyinfo::passkeys_enabled(rows));
    // An older key that says it has a PIN can change it; the report has no other way to enable it.
    FUZZ_CHECK(keyinfo::change_pin_enabled(rows) == (info.fido2 && info.pin_set));
}

void check_storage_report(FuzzedDataProvider& input)
{
    korvex::storage_counters counters;
    counters.existing = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, 3)
                                            : input.ConsumeIntegral<std::uint64_t>();
    counters.remaining = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, 3)
                                             : input.ConsumeIntegral<std::uint64_t>();
    const QList<QStringList> rows = rows_of(korvex::storage_report(counters));
    FUZZ_CHECK(rows.size() == 2);
    FUZZ_CHECK(keyinfo::passkeys_enabled(rows) == (counters.existing > 0));
    // A full key can still change its PIN: any remaining count enables it, zero too.
    FUZZ_CHECK(keyinfo::change_pin_enabled(rows));
    FUZZ_CHECK(!keyinfo::fingerprints_enabled(rows));
}

void check_raw(const QString& text)
{
    const QList<QStringList> rows = keyinfo::key_value_rows(text);
    qsizetype with_separator = 0;
    for (const QString& line : tool::split_lines(text))
        if (line.contains(QLatin1String(": ")))
            ++with_separator;
    FUZZ_CHECK(rows.size() == with_separator);
    const QStringList lines = tool::split_lines(text);
    for (const QStringList& row : rows) {
        FUZZ_CHECK(row.size() == 2);
        FUZZ_CHECK(!row.at(0).contains(QLatin1String(": ")));
        FUZZ_CHECK(lines.contains(row.at(0) + QLatin1String(": ") + row.at(1)));
    }
    keyinfo::passkeys_enabled(rows);
    keyinfo::fingerprints_enabled(rows);
    keyinfo::change_pin_enabled(rows);
    // The storage run's error text: showing stops at the first message that does not go on.
    const QList<keyinfo::StorageMessage> messages = keyinfo::storage_messages(text, QStringLiteral("1"));
    for (qsizetype i = 0; i + 1 < messages.size(); ++i)
        FUZZ_CHECK(messages.at(i).verdict == keyinfo::StorageVerdict::Go);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
        check_raw(QString::fromStdString(input.ConsumeRemainingBytesAsString()));
        break;
    case 1:
        check_storage_report(input);
        break;
    default:
        check_info_report(input);
        break;
    }
    return 0;
}
