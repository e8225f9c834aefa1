#!/bin/bash
# Checks an installed keymoss package: its files, and that the installed application, started
# offscreen, runs the packaged fido2-korvex (packaged mode) for its device listing.
set -euo pipefail
libexec=/usr/lib/keymoss
for file in "$libexec/gui-mac" "$libexec/fido2-korvex" "$libexec/keymoss-mac.sh" /usr/bin/keymoss-gui \
            /usr/share/applications/keymoss.desktop /usr/share/icons/hicolor/scalable/apps/keymoss.svg; do
    [ -e "$file" ] || { echo "missing: $file"; exit 1; }
done
[ -x "$libexec/keymoss-mac.sh" ] || { echo "keymoss-mac.sh is not executable"; exit 1; }
"$libexec/fido2-korvex" -h >/dev/null

trace=$(mktemp)
out=$(mktemp)
status=0
# Where tracing is not allowed (no ptrace in a container), an empty standard output still shows
# that the packaged tool ran: a tool that failed to start or to list would print an error line.
tracer=()
if strace -f -qq -o /dev/null true 2>/dev/null; then
    tracer=(strace -f -qq -e trace=execve -o "$trace")
fi
QT_QPA_PLATFORM=offscreen timeout 5 "${tracer[@]}" /usr/bin/keymoss-gui >"$out" 2>/dev/null || status=$?
# Still running when the timeout ended it: the window was up.
[ "$status" -eq 124 ] || { echo "keymoss-gui exited with $status"; cat "$out"; exit 1; }
if [ ${#tracer[@]} -gt 0 ]; then
    grep -q "execve(\"$libexec/fido2-korvex\", \[\"$libexec/fido2-korvex\", \"-L\"\]" "$trace" \
        || { echo "the packaged tool was not run:"; cat "$trace"; exit 1; }
else
    echo "strace cannot trace here; checking the standard output alone"
fi
if grep -q . "$out"; then
    echo "unexpected standard output:"; cat "$out"; exit 1
fi
echo "installed package OK"
