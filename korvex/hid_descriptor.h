// The report sizes a HID report descriptor declares, as the kernel hands it out for a hidraw node.
#pragma once

#include <cstddef>

namespace korvex {

struct report_sizes {
    std::size_t input = 0;  // bytes of the input report, without a report ID
    std::size_t output = 0; // bytes of the output report, without a report ID
};

// Adds up Report Size times Report Count at each Input and Output item of the descriptor; a
// descriptor cut short counts what it declared before the cut.
report_sizes hid_report_sizes(const unsigned char *descriptor, std::size_t length);

} // namespace korvex
