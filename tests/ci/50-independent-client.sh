# The virtual key against python-fido2, a CTAP client written apart from this project.
apt-get install -y python3-fido2
cmake -S . -B build-vkey -G Ninja -DKEYMOSS_VIRTUAL_KEY=ON
cmake --build build-vkey --target keymoss-vkey
ctest --test-dir build-vkey --output-on-failure -L independent-client
