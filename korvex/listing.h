// -L's output, and the one hint it gives when the system hides keys from this user.
#pragma once

#include "korvex/format.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

// Where hidraw nodes are looked for and how one is tried. Tests put a directory of their own and
// an opener double here; by default /dev and open(2) for reading and writing, as libfido2 opens.
struct hidraw_probe {
    std::string dir = "/dev";
    std::function<int(const std::string &path)> open_error; // errno of the attempt, 0 when it opened
};

// The hidraw* nodes in probe.dir that this user may not open (EACCES or EPERM), in name order.
std::vector<std::string> unopenable_hidraw_nodes(const hidraw_probe &probe);

// What makes keys open to their user: the udev rules for security keys.
std::string udev_rules_advice();

// One line naming why a key may be missing from the list and what fixes it; empty for no nodes.
std::string hidraw_access_hint(const std::vector<std::string> &nodes);

// Prints one line per entry on out. When there are none but hidraw nodes exist that cannot be
// opened, libfido2 has skipped them without a word: the hint goes to err. Returns exit status 0.
// Watching a key being plugged out and in again. A key is gone once its device string leaves the
// list. It is back when its string returns, or when a key of the same vendor and product appears
// that was not there while it was gone (the system may name a re-plugged key anew).
bool is_listed(const std::vector<device_entry> &entries, const std::string &path);
std::optional<std::string> replugged_path(const device_entry &key, const std::vector<device_entry> &while_gone,
                                          const std::vector<device_entry> &now);

int print_listing(const std::vector<device_entry> &entries, const hidraw_probe &probe = {}, std::FILE *out = stdout,
                  std::FILE *err = stderr);

} // namespace korvex
