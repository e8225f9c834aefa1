#!/bin/bash
# Fails when a C or C++ file of the checkout is not laid out as .clang-format says, naming each
# place; `clang-format-14 -i FILE...` lays a file out so. Build trees (build*/) are left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
find . \( -name .git -o -name 'build*' \) -type d -prune -o \
    -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 \
    | sort -z | xargs -0 -n 50 clang-format-14 --dry-run -Werror
