# Unit and window tests. One tree with the virtual key builds everything the later stages test
# (virtual key, real terminal, independent client), so each source is compiled once for them all,
# here with warnings as errors. ccache, with paths taken relative to the checkout, lets the
# package's tree (stage 20) reuse the objects this tree compiled with the same flags.
# python3 runs the include check (a CTest test), clang-format-14 the layout check.
apt-get install -y ccache python3 clang-format-14
# Every C and C++ file laid out as .clang-format says.
bash tests/ci/check-format.sh
export CCACHE_BASEDIR=$PWD
cmake -S . -B build-vkey -G Ninja -DKEYMOSS_VIRTUAL_KEY=ON -DKEYMOSS_WERROR=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build build-vkey
ctest --test-dir build-vkey --output-on-failure -LE 'installed|virtual-key|real-terminal|independent-client|kernel-key'
