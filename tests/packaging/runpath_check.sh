#!/bin/bash
# Checks the library search paths of ELF programs and libraries with readelf -d.
#   runpath_check.sh PATH...         no RPATH/RUNPATH entry may be empty or relative ($ORIGIN, .)
#   runpath_check.sh --none PATH...  no RPATH/RUNPATH at all (installed binaries need none)
# A PATH that is a directory is searched for executables and shared libraries. An empty or
# relative entry makes the dynamic loader look in the current directory or next to the binary,
# so a library of the right name placed there would be loaded.
set -euo pipefail
none=false
if [ "${1:-}" = --none ]; then
    none=true
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--none] PATH..."; exit 2; }

checked=0
failed=0
check() {
    local file=$1 tag paths entry
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || return 0
    checked=$((checked + 1))
    while read -r tag paths; do
        if $none; then
            echo "$file: $tag [$paths]: installed binaries carry no library search path"
            failed=1
            continue
        fi
        # An empty entry anywhere: leading, trailing or doubled ":".
        IFS=: read -r -a entries <<<"$paths:x"
        for entry in "${entries[@]::${#entries[@]}-1}"; do
            if [ -z "$entry" ] || [ "${entry:0:1}" != / ]; then
                echo "$file: $tag [$paths]: entry '${entry}' is empty or relative"
                failed=1
                break
            fi
        done
    done < <(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)) *Library r[a-z]*path: \[\(.*\)\]$/\1 \2/p')
}

for path in "$@"; do
    if [ -d "$path" ]; then
        while IFS= read -r -d '' file; do
            check "$file"
        done < <(find "$path" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)
    elif [ -f "$path" ]; then
        check "$path"
    else
        echo "$path: not found"
        failed=1
    fi
done
[ "$checked" -gt 0 ] || { echo "no ELF binary found in: $*"; exit 1; }
[ "$failed" -eq 0 ] || exit 1
echo "$checked binaries checked"
