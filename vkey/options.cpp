#include "vkey/options.h"

#include <cstdint>

namespace vkey {

namespace {

std::optional<unsigned> number(const std::string& text, unsigned low, unsigned high)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// "RPSxCREDS": relying parties and passkeys under each, at most max_seeded passkeys in all.
constexpr unsigned max_seeded = 100000;

bool parse_seed(const std::string& text, Options& options)
{
    std::size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    std::optional<unsigned> rps = number(text.substr(0, x), 1, max_seeded);
    std::optional<unsigned> per_rp = number(text.substr(x + 1), 1, max_seeded);
    if (!rps || !per_rp || std::uint64_t(*rps) * *per_rp > max_seeded)
        return false;
    options.seed_rps = *rps;
    options.seed_per_rp = *per_rp;
    return true;
}

std::optional<Profile> profile_named(const std::string& name)
{
    if (name == "2.1")
        return Profile::ctap21;
    if (name == "2.1-final")
        return Profile::ctap21_final;
    if (name == "2.1-pre")
        return Profile::ctap21_pre;
    if (name == "2.0")
        return Profile::fido20;
    if (name == "u2f")
        return Profile::u2f;
    return std::nullopt;
}

} // namespace

std::string usage()
{
    return "usage: keymoss-vkey [--port N | --pty] [--state FILE] [--profile NAME] [--no-sensor]\n"
           "                    [--pin PIN] [--seed-demo] [--seed RPSxCREDS] [--min-pin-length N]\n"
           "                    [--force-pin-change] [--samples N] [--max-credentials N]\n"
           "                    [--reset-window N] [--rp-id-limit N] [--answer-delay MS]\n"
           "                    [--manufacturer TEXT] [--product TEXT] [--serial TEXT] [--quirk NAME]...\n"
           "A virtual FIDO2 security key on 127.0.0.1 (UDP, one CTAPHID frame a datagram), or on a\n"
           "pseudo-terminal (--pty).\n"
           "  --port N             UDP port; 0 (default) picks a free one. The port is the first line\n"
           "                       on standard output.\n"
           "  --pty                in place of UDP, a pseudo-terminal whose slave reads as a Linux\n"
           "                       hidraw node: each write to it one 65-byte output report (report\n"
           "                       ID 0 first), each read one 64-byte input report; replies are\n"
           "                       dropped while no program has it open. The slave's path is the\n"
           "                       first line on standard output\n"
           "  --state FILE         load the key from FILE if it exists; save it after every change.\n"
           "                       One key uses FILE at a time (FILE.lock), and neither FILE nor its\n"
           "                       folder may be writable by other users\n"
           "  --profile NAME       the shape of key, as keys in use have it:\n"
           "                       2.1        CTAP 2.1 that keeps the preview commands (default)\n"
           "                       2.1-final  CTAP 2.1 with only the final management commands\n"
           "                       2.1-pre    the 2.1 preview: PIN protocol one, no settings\n"
           "                       2.0        FIDO 2.0: no credential management, no fingerprints\n"
           "                       u2f        FIDO U2F: no CTAP2 command at all\n"
           "  --fido20             the same as --profile 2.0\n"
           "  --no-sensor          no fingerprint sensor\n"
           "  --pin PIN            a new key starts with this PIN\n"
           "  --seed-demo          a new key starts with a few passkeys and two fingerprints\n"
           "  --seed RPSxCREDS     a new key starts with RPS relying parties (rp1.example, ...) and\n"
           "                       CREDS passkeys under each, 100000 passkeys at most (--seed 1000x1);\n"
           "                       the passkey capacity grows to hold them\n"
           "  --min-pin-length N   a new key's minimum PIN length (4..63, default 4)\n"
           "  --force-pin-change   a new key asks for a PIN change before any PIN use\n"
           "  --samples N          touches per fingerprint enrolment (1..10, default 3)\n"
           "  --max-credentials N  passkey capacity (1..1000, default 25)\n"
           "  --reset-window N     seconds after start (a plug-in) in which the key accepts a reset\n"
           "                       (0..3600, default 10; 0 refuses every reset)\n"
           "  --rp-id-limit N      store relying-party IDs longer than N bytes shortened to N,\n"
           "                       ending in U+2026, as keys with little memory do (32..255)\n"
           "  --answer-delay MS    answer every CBOR request MS milliseconds late, sending\n"
           "                       keepalives meanwhile, like a slow key (0..60000)\n"
           "  --manufacturer TEXT  the names the key gives for itself, as a USB key's string\n"
           "  --product TEXT       descriptors do (default \"Keymoss\", \"Virtual Key\")\n"
           "  --serial TEXT        the USB serial number it gives (default none)\n"
           "  --quirk NAME         answer as some odd or hostile keys do: empty-rp-answer (a bare\n"
           "                       success status to enumerateRPsBegin on an empty store),\n"
           "                       empty-credential-id (each party's first passkey listed with a\n"
           "                       credential ID of 0 bytes)\n";
}

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool has_value = i + 1 < args.size();
        auto value_in = [&](unsigned low, unsigned high) -> std::optional<unsigned> {
            std::optional<unsigned> value = has_value ? number(args[++i], low, high) : std::nullopt;
            if (!value)
                error = arg + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
            return value;
        };
        std::optional<unsigned> value;
        if (arg == "--fido20") {
            options.profile = Profile::fido20;
        } else if (arg == "--profile" && has_value && profile_named(args[i + 1])) {
            options.profile = *profile_named(args[++i]);
        } else if (arg == "--pty") {
            options.pty = true;
        } else if (arg == "--no-sensor") {
            options.no_sensor = true;
        } else if (arg == "--seed-demo") {
            options.seed_demo = true;
        } else if (arg == "--force-pin-change") {
            options.force_pin_change = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if ((arg == "--manufacturer" || arg == "--product" || arg == "--serial") && has_value
                   && !args[i + 1].empty() && args[i + 1].size() <= 64 && args[i + 1].find('\n') == std::string::npos) {
            (arg == "--manufacturer" ? options.manufacturer
             : arg == "--product"    ? options.product
                                     : options.serial) = args[++i];
        } else if ((arg == "--state" || arg == "--pin") && has_value && !args[i + 1].empty()) {
            (arg == "--state" ? options.state_path : options.pin.emplace()) = args[++i];
        } else if (arg == "--quirk" && has_value && args[i + 1] == "empty-rp-answer") {
            options.empty_rp_answer = true;
            ++i;
        } else if (arg == "--quirk" && has_value && args[i + 1] == "empty-credential-id") {
            options.empty_credential_id = true;
            ++i;
        } else if (arg == "--seed" && has_value && parse_seed(args[i + 1], options)) {
            ++i;
        } else if (arg == "--port" && (value = value_in(0, 65535))) {
            options.port = static_cast<int>(*value);
        } else if (arg == "--min-pin-length" && (value = value_in(4, 63))) {
            options.min_pin_length = *value;
        } else if (arg == "--samples" && (value = value_in(1, 10))) {
            options.samples = *value;
        } else if (arg == "--max-credentials" && (value = value_in(1, 1000))) {
            options.max_credentials = *value;
        } else if (arg == "--reset-window" && (value = value_in(0, 3600))) {
            options.reset_window = *value;
        } else if (arg == "--rp-id-limit" && (value = value_in(32, 255))) {
            options.rp_id_limit = *value;
        } else if (arg == "--answer-delay" && (value = value_in(0, 60000))) {
            options.answer_delay_ms = *value;
        } else {
            if (error.empty())
                error = arg == "--state" || arg == "--pin" ? arg + " needs a value"
                        : arg == "--profile"               ? "--profile needs one of 2.1, 2.1-final, 2.1-pre, 2.0, u2f"
                        : arg == "--manufacturer" || arg == "--product" || arg == "--serial"
                            ? arg + " needs one line of 1 to 64 bytes"
                        : arg == "--seed"  ? "--seed needs RPSxCREDS, e.g. 1000x1, 100000 passkeys at most"
                        : arg == "--quirk" ? "--quirk needs empty-rp-answer or empty-credential-id"
                                           : "unknown option " + arg;
            return std::nullopt;
        }
    }
    return options;
}

} // namespace vkey
