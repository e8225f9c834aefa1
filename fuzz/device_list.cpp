// The device listing: raw text, and lines written by the tool's own formatter read back.
#include "fuzz/check.h"
#include "keyinfo/device_list.h"
#include "korvex/format.h"
#include "korvex/text.h"
#include "tool/run.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Device paths as the system names them: no white space, no parentheses.
std::string device_path(FuzzedDataProvider& input)
{
    static constexpr std::string_view alphabet = "abcxyz0189/._-:";
    std::string path(1, '/');
    for (std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, 24); n > 0; --n)
        path += alphabet[input.ConsumeIntegralInRange<std::size_t>(0, alphabet.size() - 1)];
    return path;
}

// Every label is numbered in order and its number leads back to its own device string.
void check_numbering(const keyinfo::DeviceListing& listing)
{
    FUZZ_CHECK(listing.labels.size() == listing.device_strings.size());
    for (qsizetype i = 0; i < listing.labels.size(); ++i) {
        FUZZ_CHECK(listing.labels.at(i).startsWith(QStringLiteral("Device [%1] : ").arg(i + 1)));
        const auto number = keyinfo::device_number(listing.labels.at(i));
        FUZZ_CHECK(number && *number == QString::number(i + 1));
        FUZZ_CHECK(keyinfo::device_string(listing.device_strings, *number) == listing.device_strings.at(i));
    }
    FUZZ_CHECK(keyinfo::device_string(listing.device_strings, QString::number(listing.labels.size() + 1)).isEmpty());
    FUZZ_CHECK(keyinfo::device_string(listing.device_strings, QStringLiteral("0")).isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        const std::string rest = input.ConsumeRemainingBytesAsString();
        check_numbering(keyinfo::parse_device_list(QString::fromUtf8(rest)));
        return 0;
    }

    std::vector<korvex::device_entry> devices(input.ConsumeIntegralInRange<std::size_t>(0, 6));
    std::string out;
    for (auto& device : devices) {
        device.path = device_path(input);
        device.vendor = input.ConsumeIntegral<std::uint16_t>();
        device.product = input.ConsumeIntegral<std::uint16_t>();
        device.manufacturer = input.ConsumeRandomLengthString(40);
        device.product_name = input.ConsumeRandomLengthString(40);
        out += korvex::device_line(device);
    }
    bool ok = false;
    const QString text = tool::decode_output(QByteArray::fromStdString(out), &ok);
    FUZZ_CHECK(ok);
    const keyinfo::DeviceListing listing = keyinfo::parse_device_list(text);
    check_numbering(listing);
    // One entry a device, its path as the device string and the names as the description.
    FUZZ_CHECK(listing.labels.size() == static_cast<qsizetype>(devices.size()));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A line that names the PC/SC slot anywhere stands for that slot, by the listing's rule.
        const std::string line = korvex::device_line(devices[i]);
        if (line.find("pcsc://slot0:") != std::string::npos)
            continue;
        FUZZ_CHECK(listing.device_strings.at(i) == QString::fromStdString(devices[i].path));
        const std::size_t open = line.find(" ("), close = line.rfind(')');
        const QString description = QString::fromStdString(line.substr(open + 2, close - open - 2));
        FUZZ_CHECK(listing.labels.at(i) == QStringLiteral("Device [%1] : %2").arg(i + 1).arg(description));
    }
    return 0;
}
