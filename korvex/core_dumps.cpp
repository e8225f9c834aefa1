#include "korvex/core_dumps.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/prctl.h>
#else
#include <sys/resource.h>
#endif

namespace korvex {

bool forbid_core_dumps()
{
    const char *allow = std::getenv(allow_core_dumps_variable);
    if (allow && std::strcmp(allow, "1") == 0)
        return false;
#if defined(__linux__)
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#else
    const struct rlimit none = {0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0;
#endif
}

} // namespace korvex
