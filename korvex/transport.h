// The tool's own libfido2 I/O functions: Linux hidraw nodes and, in virtual-key builds, the
// UDP transport. They move libfido2's reports unchanged, except that for keys that speak only
// the final management commands they send those (see final_commands.h).
#pragma once

#include "korvex/final_commands.h"

#include <fido.h>

#include <string>

namespace korvex {

const fido_dev_io_t *transport_io();

// Whether transport_io() can open this device string.
bool transport_opens(const std::string &path);

// Sets what the transport of dev (opened through transport_io()) rewrites from now on.
void set_final_commands(fido_dev_t *dev, final_commands commands);

} // namespace korvex
