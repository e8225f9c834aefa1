// The tool's own libfido2 I/O functions: Linux hidraw nodes and, in virtual-key builds, the
// UDP transport. They move libfido2's reports unchanged, with three exceptions: the getInfo
// answer libfido2 reads while opening is kept, and the tool's own getInfo right after it is
// answered from it; keys that speak only the final management commands get those (see
// final_commands.h); and what went wrong with the key is noted for the tool's messages.
#pragma once

#include "korvex/final_commands.h"
#include "korvex/report.h"

#include <fido.h>

#include <string>
#include <vector>

namespace korvex {

const fido_dev_io_t *transport_io();

// Whether transport_io() can open this device string.
bool transport_opens(const std::string &path);

// How long opening a node waits for another program's lock on it.
constexpr int lock_wait_ms = 3000;

// What the transport saw of the key it opened last (kept after it is closed).
struct link_report {
    int open_error = 0;                // errno of opening the node; ENOTTY: no character device,
                                       // EWOULDBLOCK: another program kept its lock
    std::vector<key_holder> holders;   // with EWOULDBLOCK: this user's processes that have it open
    bool report_size_unusable = false; // reports of another size than libfido2's 64 bytes
    bool answered = false;             // the key sent something
    bool busy = false;                 // it answered "channel busy"
    bool hung_up = false;              // the node hung up, or the key stopped existing
    bool info_asked = false;           // a getInfo went out
    bool info_answered = false;        // and its whole answer came back
};
const link_report &last_link();

} // namespace korvex
