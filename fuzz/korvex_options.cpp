// fido2-korvex's command line, taken as main takes it: the PIN out of argv, then the parse.
#include "fuzz/check.h"
#include "korvex/encoding.h"
#include "korvex/options.h"
#include "korvex/secret.h"
#include "korvex/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Words separated by NUL bytes, after the program name; at most a dozen.
    std::vector<std::string> words{"fido2-korvex"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 13; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < 13)
        words.push_back(word);
    std::vector<std::vector<char>> buffers;
    for (const std::string& w : words)
        buffers.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
    std::vector<char*> argv;
    for (auto& buffer : buffers)
        argv.push_back(buffer.data());
    const int argc = static_cast<int>(argv.size());

    korvex::secret pin;
    const int pin_word = korvex::take_pin_argument(argc, argv.data(), pin);
    const bool pin_form = argc >= 4 && words[argc - 3] == "-w" && words[argc - 2] != "--pin-stdin";
    FUZZ_CHECK(pin_form == (pin_word != -1));
    if (pin_form) {
        // The PIN word is wiped whether or not it fits, and kept whole when it fits.
        const std::string& original = words[argc - 2];
        const std::vector<char>& buffer = buffers[argc - 2];
        FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }));
        FUZZ_CHECK((pin_word == -2) == (original.size() >= korvex::secret::capacity));
        if (pin_word >= 0)
            FUZZ_CHECK(pin_word == argc - 2 && pin.view() == original);
        else
            FUZZ_CHECK(pin.empty());
    }

    // main stops here with a usage error for a PIN too long to be one.
    if (pin_word == -2)
        return 0;
    const std::vector<std::string_view> args(argv.begin() + 1, argv.end());
    const korvex::parse_result result = korvex::parse_options(args);
    FUZZ_CHECK(result.parsed.has_value() == result.error.empty());
    // An error is one line; the parse never sees the PIN, so it cannot quote it.
    FUZZ_CHECK(result.error.find('\n') == std::string::npos);
    if (pin_word != -1)
        FUZZ_CHECK(args[argc - 3].empty());
    if (!result.parsed)
        return 0;

    const korvex::options& opts = *result.parsed;
    // The word the parse takes for the PIN is the one that left argv.
    if (opts.pin_argument >= 0)
        FUZZ_CHECK(pin_word >= 0 && opts.pin_argument + 1 == pin_word);
    if (opts.op == korvex::operation::help || opts.op == korvex::operation::list_devices)
        return 0;
    FUZZ_CHECK(!opts.device.empty() && opts.device[0] != '-' && opts.device == words.back());
    // IDs are taken only in the one spelling the tool prints (hex in either case).
    using korvex::operation;
    if (opts.op == operation::delete_passkey)
        FUZZ_CHECK(!opts.credential_id.empty() && korvex::base64_encode(opts.credential_id) == words[3]);
    if (opts.op == operation::delete_template || opts.op == operation::rename_template) {
        std::string lower = words[4];
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        FUZZ_CHECK(!opts.template_id.empty() && korvex::hex_encode(opts.template_id) == lower);
    }
    if (opts.op == operation::rename_template)
        FUZZ_CHECK(!opts.template_name.empty() && korvex::printable(opts.template_name) == opts.template_name);
    return 0;
}
