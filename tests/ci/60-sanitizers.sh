# The whole suite once more, every program built by Clang with AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer: one tree with the virtual key holds both the plain tests and the
# virtual-key tests. Reports go to files, so a child process's report counts too; any file fails.
# The same tree holds the fuzz targets of stage 70, its libraries instrumented for libFuzzer too, so
# each source is compiled once for both stages (Clang compiles the sanitizers in about half GCC's time).
apt-get install -y clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B build-sanitize -G Ninja -DKEYMOSS_VIRTUAL_KEY=ON \
    -DKEYMOSS_SANITIZERS=ON -DKEYMOSS_FUZZ=ON
cmake --build build-sanitize -j2
supp=$PWD/tests/ci/sanitizers
reports=$PWD/build-sanitize/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# AddressSanitizer turns core files off in every process it starts; the core-file tests kill a
# process that holds the PIN and look for its core, so core files stay as the resource limit says.
export ASAN_OPTIONS="log_path=$reports/asan:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:disable_coredump=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan:halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
# Each run of the tool is several times slower here; the PIN poller's 500 rounds stay in stage 30.
export KEYMOSS_PIN_INPUT_ROUNDS=100
status=0
ctest --test-dir build-sanitize --output-on-failure -LE 'installed|screen-reader' -j2 || status=$?
# The screen-reader test runs the window on a real X display. libxkbcommon-x11 copies xcb's atom
# names, which end at their length and not at a NUL, with strndup; strict string checks read on
# past the length to a NUL and report an overflow in that library. Only that check is left out.
ASAN_OPTIONS=${ASAN_OPTIONS/strict_string_checks=1/strict_string_checks=0} \
    ctest --test-dir build-sanitize --output-on-failure -L screen-reader || status=$?
if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
        echo "=== $report"
        cat "$report"
    done
    echo "sanitizer reports: $(ls "$reports" | wc -l)"
    exit 1
fi
exit "$status"
