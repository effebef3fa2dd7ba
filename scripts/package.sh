#!/usr/bin/env bash
# Builds the Debian package of Quillscan in build-package/ and prints the
# path of the .deb as the last line of standard output:
#
#   scripts/package.sh
#   sudo apt install "$(scripts/package.sh | tail -n 1)"
#
# Installs the build dependencies first, as scripts/build.sh does. The build
# and cpack messages go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >&2

dir=build-package
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUILLSCAN_BENCHMARKS=OFF >&2
cmake --build "$dir" -j "$(nproc)" >&2

# Only the package just built may be found beside the version's name.
rm -f "$dir"/package/quillscan_*.deb
cpack --config "$dir/CPackConfig.cmake" -B "$PWD/$dir/package" >&2

debs=("$PWD/$dir"/package/quillscan_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "package.sh: cpack did not leave exactly one quillscan_*.deb in $dir/package" >&2
    exit 1
fi
echo "${debs[0]}"
