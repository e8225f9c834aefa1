#pragma once
#include "ui/session.h"

#include <QString>

namespace windows {

// The combo box's choice of an entry: PIN prompt, then the information table and button gating.
void on_device_selected();

// "Read Key Again": the storage and information steps of the shown key with the PIN held, the
// choice kept; when the PIN was forgotten (changed or reset in a terminal), it is asked for first.
void read_key_again();

// The line under the device list: after a hand-off it offers Read Key Again; once the shown key
// was pulled out it says so. Empty text hides it.
void say_under_device_list(const QString& text);
// What a terminal hand-off may have changed on the key: the line offers reading it again.
void offer_read_again();

// After a cancelled prompt: the combo box names again the key whose information is shown.
void show_chosen_key_in_combobox();

// The masked PIN prompt; its answer (none when cancelled) goes to pin.
void set_pin(ui::GivenPin& pin);

// Reads the key's information again for the device with this number, with pin, and shows it in
// the information table; from now on it is the key the handlers act on. new_pin_told: the caller
// tells the user itself that the key asks for a new PIN, so that box is left out here.
void execute_info_command(const QString& number, ui::GivenPin& pin, bool new_pin_told = false);
// The same, then the gating of the three feature buttons: what choosing the device ends with.
void show_device(const QString& number, ui::GivenPin& pin, bool new_pin_told = false);

} // namespace windows
