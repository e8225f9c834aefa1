#pragma once
// The daemon's loop: CTAPHID over a loopback UDP socket, one frame a datagram.
#include "vkey/key.h"

#include <string>

namespace vkey {

// A UDP socket on 127.0.0.1:port (0: any free port); -1 with error on failure.
int open_socket(int port, int& bound_port, std::string& error);

// Answers every datagram's sender; saves the state to state_path (if not empty) after changes.
[[noreturn]] void serve(int fd, Key& key, const std::string& state_path);

} // namespace vkey
