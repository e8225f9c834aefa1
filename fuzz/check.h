// Shared by the fuzz targets: a property that must hold for every input, checked in every build.
#pragma once

#include <cstdio>
#include <cstdlib>

// Prints the broken property and aborts, so libFuzzer saves the input that broke it.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)
