# Every libFuzzer target in fuzz/ for a bounded time from its seed corpus (KEYMOSS_FUZZ_SECONDS
# each, 10 by default). A crash, a sanitizer report, a leak, a broken property, an input slower than
# 10 s or more than 2 GB fails the stage; the input is saved under build-sanitize/artifacts/.
# The targets are built in the sanitizer tree of stage 60, where undefined behaviour is recoverable
# at build time: UBSAN_OPTIONS=halt_on_error=1 makes every report a crash libFuzzer saves.
apt-get install -y clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B build-sanitize -G Ninja -DKEYMOSS_VIRTUAL_KEY=ON \
    -DKEYMOSS_SANITIZERS=ON -DKEYMOSS_FUZZ=ON
cmake --build build-sanitize -j2 --target fuzzers
seconds=${KEYMOSS_FUZZ_SECONDS:-10}
artifacts=$PWD/build-sanitize/artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for fuzzer in $(find build-sanitize/fuzz -maxdepth 1 -name 'fuzz_*' -type f -executable | sort); do
    name=${fuzzer##*/fuzz_}
    # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
    scratch=$(mktemp -d)
    log=$scratch.log
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$artifacts/$name-" "$scratch" "fuzz/corpus/$name" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz_$name failed; the input is in $artifacts (replay: $fuzzer FILE)"
        exit 1
    fi
    echo "fuzz_$name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -n 1)"
    rm -rf "$scratch" "$log"
done
