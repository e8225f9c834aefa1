#pragma once
// The daemon's loop: CTAPHID frames over a loopback UDP socket, one frame a datagram, or over a
// pseudo-terminal that stands for a Linux hidraw node, one 64-byte report a read.
#include "vkey/key.h"

#include <string>

namespace vkey {

// Where the key's frames travel.
struct Link {
    int fd = -1;
    bool pty = false;            // fd is the master; clients open the slave
    std::string slave;           // the slave's path
    Bytes input;                 // pty: bytes towards the next whole output report
    bool client_present = false; // pty: some client had the slave open when last looked at
};

// A UDP socket on 127.0.0.1:port (0: any free port); -1 with error on failure.
int open_socket(int port, int& bound_port, std::string& error);

// A pseudo-terminal in raw mode whose slave reads as a hidraw node of a USB key with 64-byte
// reports: each write to it is one output report of 65 bytes, report ID 0 first.
bool open_pty(Link& link, std::string& error);

// Answers every frame's sender; saves the state to state_path (if not empty) after changes.
[[noreturn]] void serve(Link& link, Key& key, const std::string& state_path);

} // namespace vkey
