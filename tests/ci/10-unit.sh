# Unit and window tests in the plain build tree.
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -LE installed
