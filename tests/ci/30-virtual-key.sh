# A second tree with the virtual key: the real tool and the application against software keys.
cmake -S . -B build-vkey -G Ninja -DKEYMOSS_VIRTUAL_KEY=ON
cmake --build build-vkey
ctest --test-dir build-vkey --output-on-failure -L virtual-key
