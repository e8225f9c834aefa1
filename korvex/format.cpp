#include "korvex/format.h"

#include "korvex/text.h"

#include <cstdio>

namespace korvex {

namespace {

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// "NN: " with at least two digits, counting from 00.
std::string line_number(std::size_t index)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02zu: ", index);
    return buffer;
}

// A key's name for something, or "(null)" when it has none worth showing.
std::string name_or_null(const std::optional<std::string> &name)
{
    const std::string shown = name ? trimmed(printable(*name)) : std::string();
    return shown.empty() ? "(null)" : shown;
}

// A user name as -L -k prints it: escaped where it could hide or pass for another, spaces at its
// ends included, and "(null)" for none. A name that is itself "(null)" prints its "(" escaped,
// so that it stays apart from no name.
std::string user_or_null(const std::optional<std::string> &name)
{
    if (!name || name->empty())
        return "(null)";
    const std::string shown = visible(*name);
    return shown == "(null)" ? "\\u{0028}null)" : shown;
}

} // namespace

std::string device_line(const device_entry &device)
{
    std::string description = visible(trimmed(device.manufacturer + " " + device.product_name));
    if (description.empty())
        description = "FIDO key";
    if (const std::string serial = trimmed(printable(device.serial)); !serial.empty())
        description += ", serial " + serial;
    // The description is read as the text between the first "(" and the next ")".
    for (char &c : description) {
        if (c == '(')
            c = '[';
        else if (c == ')')
            c = ']';
    }
    char ids[64];
    std::snprintf(ids, sizeof ids, ": vendor=0x%04x, product=0x%04x (", device.vendor, device.product);
    return printable(device.path) + ids + description + ")\n";
}

std::string storage_report(const storage_counters &counters)
{
    return "existing rk(s): " + std::to_string(counters.existing)
           + "\nremaining rk(s): " + std::to_string(counters.remaining) + "\n";
}

std::string relying_party_list(const std::vector<relying_party> &parties)
{
    std::string text;
    for (std::size_t i = 0; i < parties.size(); ++i) {
        const std::string id = parties[i].id ? visible(*parties[i].id) : std::string();
        // Readers take everything after the first "= " as the identifier, so a party
        // without one gets no "= " at all rather than a blank identifier.
        text += line_number(i) + hex_encode(parties[i].id_hash)
                + (id.empty() ? std::string(" (no identifier)") : " = " + id)
                + (parties[i].shortened ? std::string(shortened_marker) : std::string()) + "\n";
    }
    return text;
}

std::string passkey_list(const std::vector<passkey> &passkeys)
{
    // Without an ID a line's first user word would stand where readers take the ID from.
    std::string text;
    std::size_t number = 0;
    for (const passkey &key : passkeys)
        if (!key.credential_id.empty())
            text += line_number(number++) + base64_encode(key.credential_id) + " " + user_or_null(key.user_name) + "\n";
    return text;
}

std::string template_list(const std::vector<fingerprint_template> &templates)
{
    std::string text;
    for (std::size_t i = 0; i < templates.size(); ++i)
        text += line_number(i) + hex_encode(templates[i].id) + ": " + name_or_null(templates[i].name) + "\n";
    return text;
}

std::string sample_feedback(std::uint8_t status)
{
    static constexpr const char *texts[] = {
        "good sample",
        "finger too high on the sensor",
        "finger too low on the sensor",
        "finger too far left on the sensor",
        "finger too far right on the sensor",
        "finger moved too fast",
        "finger moved too slowly",
        "poor quality sample, try again",
        "finger too skewed",
        "touch too short",
        "the sample did not merge, try again",
        "this finger is already enrolled",
        "no room left for another fingerprint",
        "no finger was placed on the sensor",
        "lift your finger between touches",
    };
    if (status < std::size(texts))
        return texts[status];
    return "sample status " + std::to_string(status);
}

std::string enrolment_progress(std::uint8_t status, std::uint8_t samples_left)
{
    return "Sample: " + sample_feedback(status) + ". Samples left: " + std::to_string(samples_left) + "\n";
}

std::string passkey_delete_question(std::string_view rp_id, const std::optional<std::string> &user_name)
{
    const bool named = user_name && !user_name->empty();
    return "Delete the passkey " + (named ? "of user " + visible(*user_name) : std::string("without a user name"))
           + " for " + visible(rp_id) + "?";
}

std::string unnamed_passkey_delete_question(const bytes &credential_id)
{
    return "Delete the passkey with credential ID " + base64_encode(credential_id)
           + " (the key keeps its relying party's ID shortened, so it cannot be named)?";
}

std::string template_delete_question(const fingerprint_template &fingerprint)
{
    return "Delete fingerprint " + hex_encode(fingerprint.id) + " (" + name_or_null(fingerprint.name) + ")?";
}

std::string error_line(std::string_view step, std::string_view reason)
{
    return "fido2-korvex: " + std::string(step) + ": " + std::string(reason) + "\n";
}

std::string reset_warning()
{
    return "Resetting this key erases every passkey and every fingerprint on it, and its PIN.\n"
           "Sites and computers that you sign in to with these passkeys will no longer accept the key.\n"
           "This cannot be undone.\n";
}

} // namespace korvex
