#include "korvex/options.h"

#include "korvex/text.h"

#include <algorithm>

namespace korvex {

namespace {

// Words starting with "-" are literal options; the others name the value that stands there.
struct form {
    operation op;
    std::vector<std::string_view> words;
    bool takes_pin;
    std::string_view summary;
};

const std::vector<form> &forms()
{
    static const std::vector<form> table = {
        {operation::list_devices, {"-L"}, false, "list the attached keys"},
        {operation::info, {"-I", "DEVICE"}, true, "show what the key reports about itself"},
        {operation::storage, {"-I", "-c", "DEVICE"}, true, "show passkey storage counters"},
        {operation::list_relying_parties, {"-L", "-r", "DEVICE"}, true, "list relying parties with passkeys"},
        {operation::list_passkeys, {"-L", "-k", "RPID", "DEVICE"}, true, "list one relying party's passkeys"},
        {operation::list_templates, {"-L", "-e", "DEVICE"}, true, "list enrolled fingerprints"},
        {operation::set_pin, {"-S", "DEVICE"}, false, "set a PIN on a key that has none"},
        {operation::change_pin, {"-C", "DEVICE"}, false, "change the PIN"},
        {operation::delete_passkey, {"-D", "-i", "CREDID", "DEVICE"}, false, "delete a passkey"},
        {operation::enrol, {"-S", "-e", "DEVICE"}, false, "enrol a fingerprint"},
        {operation::delete_template, {"-D", "-e", "-i", "TEMPLATEID", "DEVICE"}, false, "delete a fingerprint"},
        {operation::rename_template,
         {"-S", "-e", "-i", "TEMPLATEID", "-n", "NAME", "DEVICE"},
         false,
         "rename a fingerprint"},
        {operation::reset, {"-R", "DEVICE"}, false, "reset: erase every passkey, fingerprint and the PIN"},
        {operation::always_uv, {"-S", "-u", "on|off", "DEVICE"}, true, "turn always-UV on or off"},
        {operation::min_pin_length, {"-S", "-l", "LENGTH", "DEVICE"}, true, "raise the minimum PIN length"},
        {operation::min_pin_length,
         {"-S", "-l", "LENGTH", "-r", "RPID,...", "DEVICE"},
         true,
         "... and name the sites that may read it"},
        {operation::force_pin_change, {"-S", "-f", "DEVICE"}, true, "make the key ask for a new PIN"},
    };
    return table;
}

// CTAP's lowest minimum, and the longest PIN in bytes (so also in characters).
constexpr std::uint64_t min_pin_length_floor = 4;
constexpr std::uint64_t max_pin_length = 63;

std::optional<std::uint64_t> small_number(std::string_view text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(text));
}

std::vector<std::string> comma_list(std::string_view text)
{
    std::vector<std::string> items;
    for (;;) {
        const std::size_t comma = text.find(',');
        items.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return items;
        text.remove_prefix(comma + 1);
    }
}

bool is_literal(std::string_view word)
{
    return word.starts_with('-');
}

// How a PIN-taking operation gets its PIN: not at all, as the argument of -w, or on standard input.
enum class pin_source { none, argument, input };

// The form's words, with "-w PIN" or "--pin-stdin" before the device as asked for.
std::vector<std::string_view> spelled(const form &f, pin_source source)
{
    std::vector<std::string_view> words = f.words;
    if (source == pin_source::argument)
        words.insert(words.end() - 1, {"-w", "PIN"});
    else if (source == pin_source::input)
        words.insert(words.end() - 1, "--pin-stdin");
    return words;
}

bool literals_match(const std::vector<std::string_view> &words, const std::vector<std::string_view> &args)
{
    if (words.size() != args.size())
        return false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (is_literal(words[i]) && words[i] != args[i])
            return false;
        // The PIN of "-w PIN" is never the option itself: main leaves that word in argv.
        if (words[i] == "PIN" && args[i] == "--pin-stdin")
            return false;
    }
    return true;
}

// Fills one value into the result; returns an error line, or nothing when the value is good.
std::optional<std::string> take_value(std::string_view name, std::string_view value, int index, options &out)
{
    if (name == "PIN") {
        out.pin_argument = index;
        return std::nullopt;
    }
    if (value.empty())
        return std::string(name) + " is empty";
    if (name == "DEVICE") {
        if (value.starts_with('-'))
            return std::string("the device string is missing");
        out.device = value;
    } else if (name == "RPID") {
        // Words stand at fixed places, so an identifier may begin with "-". It is taken as -L -r
        // spelled it, escapes and all.
        out.rp_id = from_visible(value);
    } else if (name == "CREDID") {
        auto id = base64_decode(value);
        if (!id || id->empty())
            return std::string("the credential ID is not base64 as -L -k prints it");
        out.credential_id = *id;
    } else if (name == "TEMPLATEID") {
        auto id = hex_decode(value);
        if (!id || id->empty())
            return std::string("the template ID is not hex as -L -e prints it");
        out.template_id = *id;
    } else if (name == "on|off") {
        if (value != "on" && value != "off")
            return std::string("always-UV is turned on or off");
        out.always_uv_on = value == "on";
    } else if (name == "LENGTH") {
        const auto length = small_number(value);
        if (!length || *length < min_pin_length_floor || *length > max_pin_length)
            return "the minimum PIN length is a number from " + std::to_string(min_pin_length_floor) + " to "
                   + std::to_string(max_pin_length);
        out.min_pin_length = *length;
    } else if (name == "RPID,...") {
        out.rp_ids = comma_list(value);
        for (const std::string &rp_id : out.rp_ids)
            if (rp_id.empty() || printable(rp_id) != rp_id)
                return std::string("the relying parties are identifiers separated by commas");
    } else if (name == "NAME") {
        if (auto problem = template_name_problem(value))
            return problem;
        out.template_name = value;
    }
    return std::nullopt;
}

} // namespace

parse_result parse_options(const std::vector<std::string_view> &args)
{
    if (args.empty())
        return {std::nullopt, "no operation given; run fido2-korvex -h for usage"};
    if (args.size() == 1 && args[0] == "-h")
        return {options{}, {}};

    for (const form &f : forms()) {
        for (pin_source source : {pin_source::none, pin_source::argument, pin_source::input}) {
            if (source != pin_source::none && !f.takes_pin)
                continue;
            const auto words = spelled(f, source);
            if (!literals_match(words, args))
                continue;
            options out;
            out.op = f.op;
            out.pin_from_input = source == pin_source::input;
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (is_literal(words[i]))
                    continue;
                if (auto error = take_value(words[i], args[i], static_cast<int>(i), out))
                    return {std::nullopt, *error + "; run fido2-korvex -h for usage"};
            }
            return {out, {}};
        }
    }

    // "-w PIN" or "--pin-stdin" given to an operation that prompts for its PIN itself.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        const std::size_t words = args[i] == "-w" ? 2 : args[i] == "--pin-stdin" ? 1 : 0;
        if (words == 0)
            continue;
        std::vector<std::string_view> rest = args;
        rest.erase(rest.begin() + static_cast<long>(i), rest.begin() + static_cast<long>(i + words));
        for (const form &f : forms())
            if (!f.takes_pin && literals_match(f.words, rest))
                return {std::nullopt, std::string(args[i])
                                          + " is taken only by -I, -I -c, -L -r, -L -k, -L -e, -S -u, "
                                            "-S -l and -S -f; this operation asks for the PIN itself"};
    }
    return {std::nullopt, "the arguments match no operation; run fido2-korvex -h for usage"};
}

std::string usage_text()
{
    std::string text = "usage:\n";
    for (const form &f : forms()) {
        std::string line = "  fido2-korvex";
        for (std::string_view word : f.words) {
            if (f.takes_pin && word == "DEVICE")
                line += " [--pin-stdin]";
            line += " ";
            line += word;
        }
        line.resize(std::max<std::size_t>(line.size() + 1, 58), ' ');
        text += line + std::string(f.summary) + "\n";
    }
    text += "  fido2-korvex -h" + std::string(58 - 17, ' ') + "show this text\n";
    text += "Operations that change a key ask for the PIN on the terminal; -S -u, -S -l and -S -f take it\n"
            "with --pin-stdin as well.\n"
            "--pin-stdin reads the PIN from standard input, up to the first line feed.\n"
            "-w PIN, accepted in its place, puts the PIN in the argument list, where other local\n"
            "users can read it while the program starts; prefer --pin-stdin.\n";
    return text;
}

} // namespace korvex
