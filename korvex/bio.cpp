// -L -e, -S -e, -D -e -i and -S -e -i -n: fingerprint templates through bio enrolment.
#include "korvex/device.h"
#include "korvex/korvex.h"
#include "korvex/prompt.h"
#include "korvex/report.h"
#include "korvex/text.h"

#include <cstdio>

namespace korvex {

namespace {

// How long the key waits for each touch while enrolling.
constexpr std::uint32_t touch_timeout_ms = 30000;

int read_templates(fido_dev_t *dev, const char *pin, std::vector<fingerprint_template> &templates)
{
    bio_template_array array(fido_bio_template_array_new());
    if (!array)
        return FIDO_ERR_INTERNAL;
    // Keys answer "invalid option" when no finger is enrolled.
    const int r = fido_bio_dev_get_template_array(dev, array.get(), pin);
    if (r == FIDO_ERR_INVALID_OPTION || r == FIDO_ERR_NO_CREDENTIALS)
        return FIDO_OK;
    if (r != FIDO_OK)
        return r;
    for (std::size_t i = 0; i < fido_bio_template_array_count(array.get()); ++i) {
        const fido_bio_template_t *t = fido_bio_template(array.get(), i);
        const unsigned char *id = t ? fido_bio_template_id_ptr(t) : nullptr;
        if (!id)
            continue;
        const char *name = fido_bio_template_name(t);
        templates.push_back(
            {bytes(id, id + fido_bio_template_id_len(t)), name ? std::optional<std::string>(name) : std::nullopt});
    }
    return FIDO_OK;
}

// Asks for the new finger's name until the answer can be stored; empty leaves it unnamed.
std::string ask_template_name(int tty)
{
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool too_long = false;
        const std::optional<std::string> name = ask_line(
            tty, "Name for this finger (Enter to leave it unnamed): ", too_long);
        if (!name) {
            say(tty, "\n");
            return {};
        }
        std::optional<std::string> problem = too_long ? std::optional<std::string>(
                                                 "the name is longer than " + std::to_string(max_line_bytes) + " bytes")
                                                      : template_name_problem(*name);
        if (!problem)
            return *name;
        say(tty, "Name refused: " + *problem + ".\n");
    }
    say(tty, "The finger stays unnamed; name it later with -S -e -i TEMPLATEID -n NAME.\n");
    return {};
}

bio_template template_with_id(const bytes &id)
{
    bio_template t(fido_bio_template_new());
    if (t && fido_bio_template_set_id(t.get(), id.data(), id.size()) != FIDO_OK)
        t.reset();
    return t;
}

} // namespace

int list_templates(const options &opts, const secret &pin)
{
    constexpr std::string_view step = "list fingerprints";
    const device dev = open_for_listing(opts.device, step, feature::bio_enrolment, pin);
    std::vector<fingerprint_template> templates;
    if (!dev)
        return 1;
    if (const int r = read_templates(dev.get(), pin.c_str(), templates); r != FIDO_OK)
        return fail_with_retries(dev.get(), step, r);
    // The application reads a failed listing as "none enrolled".
    if (templates.empty())
        return fail(step, "no fingerprints enrolled");
    return print(template_list(templates));
}

int enrol_fingerprint(const options &opts)
{
    constexpr std::string_view step = "enrol fingerprint";
    pin_session session;
    if (const int status = start_pin_session(session, opts.device, step, feature::bio_enrolment))
        return status;
    fido_dev_t *dev = session.dev.get();

    bio_info sensor(fido_bio_info_new());
    if (sensor && fido_bio_dev_get_info(dev, sensor.get()) == FIDO_OK && fido_bio_info_max_samples(sensor.get()))
        std::printf("The key needs %u good samples of the finger.\n", fido_bio_info_max_samples(sensor.get()));
    std::printf("Touch the sensor with the finger to enrol.\n");
    std::fflush(stdout);

    bio_template t(fido_bio_template_new());
    bio_enroll progress(fido_bio_enroll_new());
    if (!t || !progress)
        return fail(step, FIDO_ERR_INTERNAL, "out of memory");
    // The PIN stays until the name is set; that takes a PIN of its own.
    int r = fido_bio_dev_enroll_begin(dev, t.get(), progress.get(), touch_timeout_ms, session.pin.c_str());
    if (r != FIDO_OK)
        return fail_with_retries(dev, step, r);
    for (;;) {
        const std::uint8_t left = fido_bio_enroll_remaining_samples(progress.get());
        std::fputs(enrolment_progress(fido_bio_enroll_last_status(progress.get()), left).c_str(), stdout);
        if (left == 0)
            break;
        std::printf("Lift your finger, then touch the sensor again.\n");
        std::fflush(stdout);
        r = fido_bio_dev_enroll_continue(dev, t.get(), progress.get(), touch_timeout_ms);
        if (r != FIDO_OK) {
            fido_bio_dev_enroll_cancel(dev);
            return fail(step, r);
        }
    }
    const unsigned char *id = fido_bio_template_id_ptr(t.get());
    const bytes template_id = id ? bytes(id, id + fido_bio_template_id_len(t.get())) : bytes();
    std::printf("Fingerprint enrolled. Template ID: %s\n", hex_encode(template_id).c_str());
    std::fflush(stdout);

    const std::string name = ask_template_name(session.tty.fd);
    if (name.empty())
        return 0;
    constexpr std::string_view naming = "name fingerprint";
    if (fido_bio_template_set_name(t.get(), name.c_str()) != FIDO_OK)
        return fail(naming, FIDO_ERR_INTERNAL, "out of memory");
    r = fido_bio_dev_set_template_name(dev, t.get(), session.pin.c_str());
    session.pin.clear();
    if (r != FIDO_OK)
        return fail_with_retries(dev, naming, r, "the fingerprint stays enrolled, unnamed");
    say(session.tty.fd, "Fingerprint named \"" + name + "\".\n");
    return 0;
}

int delete_template(const options &opts)
{
    constexpr std::string_view step = "delete fingerprint";
    pin_session session;
    if (const int status = start_pin_session(session, opts.device, step, feature::bio_enrolment))
        return status;
    std::vector<fingerprint_template> templates;
    if (const int r = read_templates(session.dev.get(), session.pin.c_str(), templates); r != FIDO_OK)
        return fail_with_retries(session.dev.get(), step, r);
    const fingerprint_template *found = nullptr;
    for (const auto &candidate : templates)
        if (candidate.id == opts.template_id)
            found = &candidate;
    if (!found)
        return fail(step, FIDO_ERR_NOTFOUND, "no fingerprint with this template ID on the key");
    if (!ask_yes_no(session.tty.fd, template_delete_question(*found)))
        return fail(step, "cancelled, nothing deleted");
    const bio_template t = template_with_id(opts.template_id);
    if (!t)
        return fail(step, FIDO_ERR_INTERNAL, "out of memory");
    if (const int r = fido_bio_dev_enroll_remove(session.dev.get(), t.get(), session.pin.c_str()); r != FIDO_OK)
        return fail(step, r);
    say(session.tty.fd, "Fingerprint deleted.\n");
    return 0;
}

int rename_template(const options &opts)
{
    constexpr std::string_view step = "rename fingerprint";
    pin_session session;
    if (const int status = start_pin_session(session, opts.device, step, feature::bio_enrolment))
        return status;
    const bio_template t = template_with_id(opts.template_id);
    if (!t || fido_bio_template_set_name(t.get(), opts.template_name.c_str()) != FIDO_OK)
        return fail(step, FIDO_ERR_INTERNAL, "out of memory");
    if (const int r = fido_bio_dev_set_template_name(session.dev.get(), t.get(), session.pin.c_str()); r != FIDO_OK)
        return fail_with_retries(session.dev.get(), step, r);
    say(session.tty.fd, "Fingerprint renamed.\n");
    return 0;
}

} // namespace korvex
