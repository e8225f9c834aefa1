#include "korvex/hid_descriptor.h"

#include <cstdint>

namespace korvex {

namespace {

// Short items: the tag in the high nibble, the type in bits 2-3, the data size in bits 0-1.
constexpr unsigned char main_input = 0x80;
constexpr unsigned char main_output = 0x90;
constexpr unsigned char global_report_size = 0x74;
constexpr unsigned char global_report_count = 0x94;
constexpr unsigned char long_item = 0xFE;

} // namespace

report_sizes hid_report_sizes(const unsigned char *descriptor, std::size_t length)
{
    report_sizes sizes;
    std::uint64_t bits_per_field = 0;
    std::uint64_t fields = 0;
    std::uint64_t input_bits = 0;
    std::uint64_t output_bits = 0;
    for (std::size_t at = 0; at < length;) {
        const unsigned char prefix = descriptor[at];
        if (prefix == long_item) {
            if (at + 1 >= length)
                break;
            at += 3 + std::size_t(descriptor[at + 1]);
            continue;
        }
        const std::size_t data_size = (prefix & 3) == 3 ? 4 : prefix & 3;
        if (at + 1 + data_size > length)
            break;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < data_size; ++i)
            value |= std::uint32_t(descriptor[at + 1 + i]) << (8 * i);
        switch (prefix & 0xFC) {
        case global_report_size:
            bits_per_field = value;
            break;
        case global_report_count:
            fields = value;
            break;
        case main_input:
            input_bits += bits_per_field * fields;
            break;
        case main_output:
            output_bits += bits_per_field * fields;
            break;
        }
        at += 1 + data_size;
    }
    sizes.input = static_cast<std::size_t>(input_bits / 8);
    sizes.output = static_cast<std::size_t>(output_bits / 8);
    return sizes;
}

} // namespace korvex
