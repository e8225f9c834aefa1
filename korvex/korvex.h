// The operations of fido2-korvex; each returns the process exit status.
#pragma once

#include "korvex/options.h"
#include "korvex/pin_rules.h"
#include "korvex/secret.h"

namespace korvex {

// devices.cpp
int list_devices();
// The USB serial number of the key behind a device string, empty when it has none or it cannot be
// read: for a hidraw node its HID device's HID_UNIQ, for a virtual key the one it gives.
std::string usb_serial(const std::string &path);
int show_info(const options &opts);

// credman.cpp
int show_storage(const options &opts, const secret &pin);
int list_relying_parties(const options &opts, const secret &pin);
int list_passkeys(const options &opts, const secret &pin);
int delete_passkey(const options &opts);

// bio.cpp
int list_templates(const options &opts, const secret &pin);
int enrol_fingerprint(const options &opts);
int delete_template(const options &opts);
int rename_template(const options &opts);

// pin.cpp
int set_pin(const options &opts);
int change_pin(const options &opts);

// reset.cpp
int reset_key(const options &opts);

// settings.cpp
int set_always_uv(const options &opts, const secret &pin);
int set_min_pin_length(const options &opts, const secret &pin);
int force_pin_change(const options &opts, const secret &pin);

} // namespace korvex
