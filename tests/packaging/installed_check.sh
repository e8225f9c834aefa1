#!/bin/bash
# Checks an installed keymoss package: its files, the keymoss command, and that the installed
# application, started offscreen, runs the packaged fido2-korvex (packaged mode) for its device listing.
set -euo pipefail
libexec=/usr/lib/keymoss
for file in "$libexec/gui-mac" "$libexec/fido2-korvex" "$libexec/keymoss-mac.sh" /usr/bin/keymoss-gui \
            /usr/share/applications/keymoss.desktop /usr/share/icons/hicolor/scalable/apps/keymoss.svg; do
    [ -e "$file" ] || { echo "missing: $file"; exit 1; }
done
[ -x "$libexec/keymoss-mac.sh" ] || { echo "keymoss-mac.sh is not executable"; exit 1; }
"$libexec/fido2-korvex" -h >/dev/null
# Every library the installed programs use is the system's: no search path of their own.
"$(dirname "$0")/runpath_check.sh" --none "$libexec"

# What a Linux user expects of a package: the command itself, documents, manual pages, icons.
fail() { echo "$*"; exit 1; }
doc=/usr/share/doc/keymoss
for file in /usr/bin/keymoss "$doc/copyright" "$doc/changelog.gz" /usr/share/man/man1/fido2-korvex.1.gz \
            /usr/share/man/man1/keymoss.1.gz /usr/share/icons/hicolor/256x256/apps/keymoss.png; do
    [ -e "$file" ] || fail "missing: $file"
done
[ "$(readlink -f /usr/bin/keymoss)" = "$libexec/keymoss-mac.sh" ] || fail "/usr/bin/keymoss is not the front end"
version=$(dpkg-query -W -f '${Version}' keymoss)
[ "$(keymoss --version)" = "keymoss $version" ] || fail "keymoss --version: $(keymoss --version)"
for help in -h --help -help; do
    keymoss "$help" | head -n 1 | grep -qx 'Usage: keymoss -help' || fail "keymoss $help shows no usage"
done
# No key in the test machine: the front end reaches the packaged tool and lists none.
[ "$(keymoss -list)" = "No devices found." ] || fail "keymoss -list: $(keymoss -list)"
grep -q '^Copyright: .*Keymoss' "$doc/copyright" || fail "copyright names no holder"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^keymoss ($version)" || fail "changelog does not start at $version"
for page in fido2-korvex keymoss keymoss-gui; do
    rendered=$(MANWIDTH=80 man -P cat "$page" 2>/dev/null)
    grep -q "keymoss $version" <<<"$rendered" || fail "man $page does not render"
    # Each section heading once: a heading written twice shows twice.
    repeated=$(grep -E '^[A-Z][A-Z ]*$' <<<"$rendered" | sort | uniq -d)
    [ -z "$repeated" ] || fail "man $page repeats its headings: $repeated"
done
dpkg-query -W -f '${Recommends}' keymoss | grep -q 'libu2f-udev' || fail "keymoss does not recommend libu2f-udev"
desktop_check=$(desktop-file-validate /usr/share/applications/keymoss.desktop 2>&1) || fail "$desktop_check"
[ -z "$desktop_check" ] || fail "desktop-file-validate: $desktop_check"
# What software centres read: the metainfo file, valid and naming the desktop entry; the icon in the
# hicolor sizes.
metainfo=/usr/share/metainfo/org.keymoss.keymoss.metainfo.xml
metainfo_check=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $metainfo_check"
grep -q '<launchable type="desktop-id">keymoss.desktop</launchable>' "$metainfo" || fail "metainfo names no launcher"
for size in 16 22 24 32 48 64 128 256; do
    [ -e "/usr/share/icons/hicolor/${size}x$size/apps/keymoss.png" ] || fail "no $size-pixel icon"
done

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
