// Opening a key and reading what it reports, over libfido2; shared by every operation.
#pragma once

#include "korvex/format.h"
#include "korvex/prompt.h"
#include "korvex/secret.h"

#include <fido.h>
#include <fido/bio.h>
#include <fido/credman.h>

#include <memory>
#include <string>

namespace korvex {

// libfido2 objects freed through their *_free(T **) functions.
template <typename T, void (*Free)(T **)>
struct freer {
    void operator()(T *object) const { Free(&object); }
};
template <typename T, void (*Free)(T **)>
using owned = std::unique_ptr<T, freer<T, Free>>;

using cbor_info = owned<fido_cbor_info_t, fido_cbor_info_free>;
using credman_metadata = owned<fido_credman_metadata_t, fido_credman_metadata_free>;
using credman_rp = owned<fido_credman_rp_t, fido_credman_rp_free>;
using credman_rk = owned<fido_credman_rk_t, fido_credman_rk_free>;
using bio_info = owned<fido_bio_info_t, fido_bio_info_free>;
using bio_template = owned<fido_bio_template_t, fido_bio_template_free>;
using bio_template_array = owned<fido_bio_template_array_t, fido_bio_template_array_free>;
using bio_enroll = owned<fido_bio_enroll_t, fido_bio_enroll_free>;

struct device_closer {
    void operator()(fido_dev_t *dev) const
    {
        fido_dev_close(dev);
        fido_dev_free(&dev);
    }
};
using device = std::unique_ptr<fido_dev_t, device_closer>;

// Captured runs hold the application's window until they end, so a key that stops answering
// must not hold it for ever; interactive operations wait for touches at the user's pace.
constexpr int captured_timeout_ms = 15000;
constexpr int no_timeout = -1;

// Opens the key behind a device string; on failure reports it on stderr (unless quiet) and
// returns null.
device open_device(const std::string &path, int timeout_ms, bool quiet = false);

// What every operation checks first: the options of getInfo and the minimum PIN length.
// Keys that speak only U2F report nothing.
struct key_facts {
    std::vector<std::pair<std::string, bool>> options;
    std::uint64_t min_pin_length = 0;
    bool new_pin_required = false;
};
// False after reporting when getInfo fails; keep receives the whole answer when asked for.
bool read_key_facts(fido_dev_t *dev, key_facts &facts, cbor_info *keep = nullptr);

enum class feature { any, credential_management, bio_enrolment, settings };

// Opens the key, reads its facts and checks that it has the feature; null after reporting.
device open_key(const std::string &path, std::string_view step, feature needed, key_facts &facts, int timeout_ms);

// Captured listings never prompt: the application gives the PIN with -w or not at all.
// Opens the key as open_key does and reports FIDO_ERR_PIN_NOT_SET / FIDO_ERR_PIN_REQUIRED
// when the key has no PIN or none was given; null after reporting.
device open_for_listing(const std::string &path, std::string_view step, feature needed, const secret &pin);
// An interactive operation: its key, the user's terminal and the PIN asked for there.
struct pin_session {
    device dev;
    key_facts facts;
    terminal tty;
    secret pin;
};
// Opens the key, checks that it has the feature and a PIN, then asks for the PIN.
// Returns 0, or the exit status after reporting why not.
int start_pin_session(pin_session &session, const std::string &path, std::string_view step, feature needed);
// Asks on the session's terminal for the PIN of its key, after showing the retries left.
int ask_session_pin(pin_session &session, std::string_view step);

// Reports a failed step that sent the PIN; a wrong PIN's line ends with the retries the key has
// left, as "(PIN retries left: N)". Returns the exit status (1).
int fail_with_retries(fido_dev_t *dev, std::string_view step, int fido_error, std::string_view explanation = {});

// Keys on USB HID, as the operating system lists them.
std::vector<device_entry> hid_devices();
// The listing entry of one device string, when it has one; does not open the key.
std::optional<device_entry> describe_device(const std::string &path);
// What a re-plug of the key behind path is watched in: the HID keys, and the virtual key behind
// path while it answers, where the tool is built for them.
std::vector<device_entry> devices_around(const std::string &path);
// Attached keys as -L shows them: HID keys, then virtual keys where the tool is built for them.
std::vector<device_entry> attached_devices();

} // namespace korvex
