# The Debian package, installed with its declared dependencies, then checked as installed.
apt-get install -y strace desktop-file-utils man-db
(cd build && cpack -G DEB)
apt-get install -y ./build/keymoss_0.2.1_amd64.deb
ctest --test-dir build --output-on-failure -L installed
