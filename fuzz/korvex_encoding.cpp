// fido2-korvex's hex and base64: every byte string round-trips, and the decoders take exactly the
// spelling the encoders write (hex in either case), nothing else.
#include "fuzz/check.h"
#include "korvex/encoding.h"

#include <algorithm>
#include <cctype>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const korvex::bytes raw(data, data + size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string hex = korvex::hex_encode(raw);
    FUZZ_CHECK(hex.size() == 2 * size && korvex::hex_decode(hex) == raw);
    const std::string base64 = korvex::base64_encode(raw);
    FUZZ_CHECK(base64.size() == (size + 2) / 3 * 4 && korvex::base64_decode(base64) == raw);
    FUZZ_CHECK(base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")
               == std::string::npos);

    if (const auto decoded = korvex::hex_decode(text)) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        FUZZ_CHECK(korvex::hex_encode(*decoded) == lower);
    }
    if (const auto decoded = korvex::base64_decode(text))
        FUZZ_CHECK(korvex::base64_encode(*decoded) == text);
    return 0;
}
