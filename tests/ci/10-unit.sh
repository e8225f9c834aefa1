# Unit and window tests. One tree with the virtual key builds everything the later stages test
# (virtual key, real terminal, independent client), so each source is compiled once for them all.
cmake -S . -B build-vkey -G Ninja -DKEYMOSS_VIRTUAL_KEY=ON
cmake --build build-vkey
ctest --test-dir build-vkey --output-on-failure -LE 'installed|virtual-key|real-terminal|independent-client'
