#define __STDC_WANT_LIB_EXT1__ 1 // memset_s on macOS
#include "korvex/secret.h"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <unistd.h>

namespace korvex {

secret::~secret()
{
    clear();
}

bool secret::assign(std::string_view text)
{
    clear();
    if (text.size() >= capacity)
        return false;
    std::memcpy(data, text.data(), text.size());
    size = text.size();
    return true;
}

void secret::clear()
{
    wipe(data, capacity);
    size = 0;
}

void wipe(void *memory, std::size_t length)
{
    // Unlike memset, neither call may be dropped by the optimiser.
#ifdef __APPLE__
    memset_s(memory, length, 0, length);
#else
    explicit_bzero(memory, length);
#endif
}

bool take_argument(char *argument, secret &pin)
{
    const std::size_t length = std::strlen(argument);
    const bool taken = pin.assign({argument, length});
    wipe(argument, length);
    return taken;
}

int take_pin_argument(int argc, char **argv, secret &pin)
{
    // "-w PIN" stands only right before the device string, so only that word is a PIN: a
    // relying party or fingerprint name that reads "-w" elsewhere is left alone. Nor is
    // "--pin-stdin" there a PIN: in "-L -k -w --pin-stdin DEVICE" the relying party reads "-w".
    if (argc < 4 || std::strcmp(argv[argc - 3], "-w") != 0 || std::strcmp(argv[argc - 2], "--pin-stdin") == 0)
        return -1;
    return take_argument(argv[argc - 2], pin) ? argc - 2 : -2;
}

bool read_pin_input(int fd, secret &pin)
{
    pin.clear();
    for (;;) {
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            return true;
        if (pin.size + 1 >= secret::capacity) {
            pin.clear();
            return false;
        }
        pin.data[pin.size++] = c;
        wipe(&c, 1);
    }
}

} // namespace korvex
