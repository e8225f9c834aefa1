// A PIN in a fixed buffer that is wiped when it goes out of scope; never copied.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvex {

struct secret {
    // CTAP PINs are at most 63 bytes; up to 256 bytes are taken in (and a terminating NUL) so
    // that a longer PIN is refused by the PIN rules rather than cut.
    static constexpr std::size_t capacity = 257;

    secret() = default;
    secret(const secret &) = delete;
    secret &operator=(const secret &) = delete;
    ~secret();

    // False, and the secret left empty, when the text does not fit.
    bool assign(std::string_view text);
    void clear();
    bool empty() const { return size == 0; }
    std::string_view view() const { return {data, size}; }
    const char *c_str() const { return data; }

    char data[capacity] = {};
    std::size_t size = 0;
};

void wipe(void *memory, std::size_t length);

// Copies one argv word into pin and overwrites the word in place, so that a process listing
// shows it for as short a time as possible.
bool take_argument(char *argument, secret &pin);

// Takes the PIN of "-w PIN DEVICE" at the end of argv into pin and blanks that word. Returns its
// argv index, -1 when there is none, or -2 when it is too long for a PIN.
int take_pin_argument(int argc, char **argv, secret &pin);

// Reads the PIN from fd up to the first line feed or the end of input. False, and pin empty,
// when more than 256 bytes come before either.
bool read_pin_input(int fd, secret &pin);

} // namespace korvex
