#!/usr/bin/env bash
# Installs what Quillscan needs and builds it in build/ (RelWithDebInfo).
# The run and demo commands start with this.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
