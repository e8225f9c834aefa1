# The real tool and the application against software keys, in the virtual-key tree of stage 10.
cmake -S . -B build-vkey -G Ninja -DKEYMOSS_VIRTUAL_KEY=ON
cmake --build build-vkey
ctest --test-dir build-vkey --output-on-failure -L virtual-key
