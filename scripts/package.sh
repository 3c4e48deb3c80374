#!/usr/bin/env bash
# Builds the Debian package from the Release build: configures build/ when
# needed, builds what the package holds (the programs, the plot module, the
# manual pages, the changelog), and packs what `cmake --install` installs with
# CPack's DEB generator. The package is left in build/ as
# quillon-decoder_VERSION-1_ARCH.deb and its path printed on the last line.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --package

# Configured for /usr, so that the plot module's folder is Debian's multiarch
# library folder (/usr/lib/<arch>/quillon), where the analyzer looks for it. A
# fresh build folder gets neither the tests nor the benchmarks (the package
# needs neither); one configured with them keeps them.
options=()
if [ ! -f build/CMakeCache.txt ]; then
  options=(-DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "${options[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target quillon-installed >&2
rm -f build/quillon-decoder_*.deb
(cd build && cpack -G DEB >/dev/null 2>&1) || (cd build && cpack -G DEB --verbose)
deb=$(ls build/quillon-decoder_*.deb)
echo "$deb"
