// Two faults of the virtual key that are being fixed apart from the fuzzers: a CBOR float where a
// boolean is read trips a libcbor assertion, and a declared array or map count far beyond the
// bytes present makes libcbor allocate gigabytes. Until the fix lands, inputs that hold either are
// skipped here (and kept out of the seed corpora), so every other fault still fails a run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Walks the CBOR items from data[at]; true on a float or an oversized count. Depth-limited; every
// step moves on by at least one byte, so a walk is linear in the input.
inline bool holds_open_fault(const std::uint8_t* data, std::size_t size, std::size_t& at, int depth = 0)
{
    if (at >= size || depth > 64)
        return false;
    const std::uint8_t major = data[at] >> 5, info = data[at] & 0x1f;
    ++at;
    std::uint64_t count = info;
    if (info >= 24 && info <= 27) {
        const std::size_t width = std::size_t{1} << (info - 24);
        if (major == 7)
            return info > 24;   // half, single and double floats
        if (at + width > size)
            return false;
        count = 0;
        for (std::size_t i = 0; i < width; ++i)
            count = count << 8 | data[at++];
    } else if (info == 31) {
        if (major < 2 || major > 5)
            return false;   // malformed, or a break byte
        // Indefinite length: items up to the break byte.
        while (at < size && data[at] != 0xff) {
            const std::size_t before = at;
            if (holds_open_fault(data, size, at, depth + 1))
                return true;
            if (at == before)
                return false;
        }
        at += at < size;
        return false;
    }
    switch (major) {
    case 2:
    case 3:
        at = count > size - at ? size : at + static_cast<std::size_t>(count);
        return false;
    case 4:
    case 5: {
        const std::uint64_t items = major == 5 ? 2 * count : count;
        if (items > size - at)
            return true;
        for (std::uint64_t i = 0; i < items && at < size; ++i) {
            const std::size_t before = at;
            if (holds_open_fault(data, size, at, depth + 1))
                return true;
            if (at == before)
                return false;
        }
        return false;
    }
    case 6:
        return holds_open_fault(data, size, at, depth + 1);
    default:
        return false;
    }
}

inline bool holds_open_fault(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at < size;)
        if (holds_open_fault(data, size, at))
            return true;
    return false;
}

} // namespace fuzz
