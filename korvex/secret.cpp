#define __STDC_WANT_LIB_EXT1__ 1 // memset_s on macOS
#include "korvex/secret.h"

#include <cstring>
#include <string.h>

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
    int taken = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-w") != 0)
            continue;
        ++i; // the word after "-w" is a PIN even when it reads "-w"
        if (taken != -1) {
            secret discarded;
            take_argument(argv[i], discarded);
        } else {
            taken = take_argument(argv[i], pin) ? i : -2;
        }
    }
    return taken;
}

} // namespace korvex
