#!/bin/sh
# Runs screen_reader.py under a virtual display and a private D-Bus session, where the
# accessibility bus starts on demand; skipped (77) where those are not installed.
# Debian's own python3, which python3-pyatspi installs for, whatever else comes first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for program in xvfb-run dbus-run-session "$python"; do
    command -v "$program" >/dev/null 2>&1 || { echo "skipped: $program is not installed"; exit 77; }
done
"$python" -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: at-spi2-core is not installed"; exit 77; }
here=$(dirname "$0")
# -noreset: a server that resets when its last client leaves can refuse the application's connection.
exec xvfb-run -a -n $((300 + $$ % 600)) -s "-screen 0 1280x1024x24 -noreset" \
    dbus-run-session -- "$python" "$here/screen_reader.py" "$@"
