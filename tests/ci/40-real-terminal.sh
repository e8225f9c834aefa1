# Hand-offs through the real xterm under Xvfb, no osascript anywhere, run as an unprivileged user:
# the installer script executed by xterm's shell in a tree laid out by root, a PIN set on a
# virtual key by typing into the xterm window, and a virtual key reset there, plugged out and in;
# then the PIN prompt heard over AT-SPI. Uses the virtual-key tree of the stage before.
apt-get install -y xterm xvfb xauth xdotool python3-pyatspi at-spi2-core dbus
cmake --build build-vkey --target tst_real_terminal keymoss-screen-reader-app

user=keymoss-ci
id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
test_program=$PWD/build-vkey/tests/tst_real_terminal
# A checkout under a private directory (root's home, say): let the user pass through each folder
# above it, and nothing more.
if ! runuser -u "$user" -- test -x "$test_program"; then
    apt-get install -y acl
    dir=$PWD
    while [ "$dir" != / ]; do
        runuser -u "$user" -- test -x "$dir" || setfacl -m "u:$user:x" "$dir"
        dir=$(dirname "$dir")
    done
fi
runuser -u "$user" -- test -x "$test_program" \
    || { echo "$user cannot reach $test_program: run CI from a tree others may read"; exit 1; }

# The package's layout, as root leaves it: the front end root's and executable. The directory of
# the command is the user's, so that the fake sudo, running as the user, can make the link.
tree=$(mktemp -d /tmp/keymoss-tree.XXXXXX)
trap 'rm -rf "$tree" "$tree.log"' EXIT
chmod 755 "$tree"
install -D -m 0755 installer/keymoss-mac.sh "$tree/usr/lib/keymoss/keymoss-mac.sh"
install -d -o "$user" "$tree/usr/local/bin"

# xvfb-run -a takes the first free display from :99 on; other X servers started at the same moment
# could take the same one, so the search starts at a number of this run's own.
# Xvfb by default resets itself whenever its last client leaves, and a client that connects during
# the reset can be refused ("Can't open display"); -noreset keeps the server as it is. Should an
# xterm still be refused, only that failure runs the test again, on another display; any other
# failure fails the stage.
real_terminal() {
    runuser -u "$user" -- env KEYMOSS_TREE="$tree" KEYMOSS_REAL_TERMINAL=1 QT_QPA_PLATFORM=offscreen \
        xvfb-run -a -n "$1" -s "-screen 0 1280x1024x24 -noreset" "$test_program" 2>&1 | tee "$tree.log"
}
if ! real_terminal $((200 + $$ % 700)); then
    grep -q "Can't open display" "$tree.log" || exit 1
    echo "=== an xterm could not open the display: the real-terminal test once more"
    real_terminal $((200 + ($$ + 175) % 700))
fi
rm -f "$tree.log"

# The main window driven through AT-SPI, as a screen reader drives it (a D-Bus session of its own).
ctest --test-dir build-vkey --output-on-failure -L screen-reader

# The PIN typed into the real prompt while a listener on the accessibility bus (AT-SPI, through
# python3-pyatspi as screen readers use it) records every text-changed event: a D-Bus session of
# the user's own, with the accessibility bus that at-spi2-core starts on demand.
cmake --build build-vkey --target tst_pin_accessibility
runuser -u "$user" -- env KEYMOSS_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- xvfb-run -a -n $((200 + ($$ + 350) % 700)) -s "-screen 0 1280x1024x24 -noreset" \
    "$PWD/build-vkey/tests/tst_pin_accessibility"
