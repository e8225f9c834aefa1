#!/bin/sh
# Builds keymoss with the virtual key, starts a demo key (five passkeys under four relying
# parties, two fingerprints; its PIN is 1234) and runs the application against it.
# The key lives in a temporary directory and stops when the application closes.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-demo"
# A tree configured earlier with another generator cannot switch to Ninja: it starts afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
cmake -S "$root" -B "$build" -G Ninja -DKEYMOSS_VIRTUAL_KEY=ON
cmake --build "$build" -j2 --target gui-mac fido2-korvex keymoss-vkey

work=$(mktemp -d)
key_pid=
stop_key() {
    [ -n "$key_pid" ] && kill "$key_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap stop_key EXIT
trap 'exit 130' INT TERM

"$build/vkey/keymoss-vkey" --seed-demo --pin 1234 --state "$work/key.state" >"$work/port" &
key_pid=$!
tries=0
until [ -s "$work/port" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$key_pid" 2>/dev/null; then
        echo "demo.sh: the virtual key did not start" >&2
        exit 1
    fi
    sleep 0.1
done
KEYMOSS_VIRTUAL_KEYS="udp:127.0.0.1:$(head -n 1 "$work/port")"
export KEYMOSS_VIRTUAL_KEYS

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$build/gui-mac"
elif command -v xvfb-run >/dev/null; then
    xvfb-run -a "$build/gui-mac"
else
    echo "demo.sh: no display; install xvfb (apt-get install -y xvfb xauth) or run under one" >&2
    exit 1
fi
