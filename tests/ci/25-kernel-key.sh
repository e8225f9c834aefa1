# The package's own tool, front end and window (the plain build, without the virtual-key code)
# against virtual keys that Debian's libfido2 reaches as Linux shows USB keys: udev, /dev/hidrawN,
# its lock and the HID ioctls (tests/fixtures/kernel_key). Needs root; uses the virtual-key tree
# of stage 10 for the keys and the test programs, and the package stage 20 installed.
cmake --build build-vkey --target tst_kernel_key tst_kernel_key_window tst_korvex_hidraw tst_kernel_key_window_trouble keymoss-kernel-key

user=keymoss-ci
id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
export KEYMOSS_KERNEL_KEY_USER=$user
export KEYMOSS_KERNEL_KEY_TOOL=/usr/lib/keymoss/fido2-korvex
export KEYMOSS_KERNEL_KEY_FRONT_END=/usr/bin/keymoss
ctest --test-dir build-vkey --output-on-failure -L kernel-key
