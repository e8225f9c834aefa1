# The Debian package from a tree without tests or virtual key: Debian's checker on the .deb (any
# error or warning fails), then the package installed with its declared dependencies and checked.
# dpkg-dev and file: CPack derives the dependencies through dpkg-shlibdeps.
apt-get install -y strace desktop-file-utils man-db appstream lintian dpkg-dev file ccache
# Warnings as errors as in stage 10, whose objects ccache hands on only for the same flags.
export CCACHE_BASEDIR=$PWD
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DKEYMOSS_WERROR=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build build
(cd build && cpack -G DEB)
lintian -I -E --pedantic --fail-on error,warning build/keymoss_0.2.1_amd64.deb
apt-get install -y ./build/keymoss_0.2.1_amd64.deb
ctest --test-dir build --output-on-failure -L installed
