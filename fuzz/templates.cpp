// The fingerprint template listing as list entries and the template ID of each: raw text, and
// the tool's own -L -e listing read back.
#include "credentials/fingerprint_list.h"
#include "fuzz/check.h"
#include "korvex/encoding.h"
#include "korvex/format.h"
#include "tool/run.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        const QString text = QString::fromStdString(input.ConsumeRemainingBytesAsString());
        const QStringList entries = credentials::template_entries(text);
        FUZZ_CHECK(!entries.isEmpty());
        for (const QString& entry : entries) {
            FUZZ_CHECK(!entry.contains(u'\n'));
            if (const auto id = credentials::template_id(entry))
                FUZZ_CHECK(!id->isEmpty() && id->simplified() == *id && !id->contains(u' ') && entry.contains(*id));
        }
        return 0;
    }

    std::vector<korvex::fingerprint_template> templates(input.ConsumeIntegralInRange<std::size_t>(0, 6));
    for (auto& fingerprint : templates) {
        fingerprint.id = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(1, 32));
        if (fingerprint.id.empty())
            fingerprint.id.push_back(0);
        if (input.ConsumeBool())
            fingerprint.name = input.ConsumeRandomLengthString(32);
    }
    bool ok = false;
    const QString text = tool::decode_output(QByteArray::fromStdString(korvex::template_list(templates)), &ok);
    FUZZ_CHECK(ok);
    const QStringList entries = credentials::template_entries(text);
    // One entry a template (an empty listing still gives one blank entry), each naming its own ID
    // as the tool accepts it after -i.
    FUZZ_CHECK(entries.size() == std::max<qsizetype>(1, static_cast<qsizetype>(templates.size())));
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const auto id = credentials::template_id(entries.at(i));
        FUZZ_CHECK(id && *id == QString::fromStdString(korvex::hex_encode(templates[i].id)));
        const auto decoded = korvex::hex_decode(id->toStdString());
        FUZZ_CHECK(decoded && *decoded == templates[i].id);
    }
    return 0;
}
