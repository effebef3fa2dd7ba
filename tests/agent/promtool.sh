#!/usr/bin/env bash
# Runs promtool (Debian package prometheus) with the given arguments in the
# directory of this script, whose rule tests name the rules file relative to
# it; a missing promtool skips, or fails under CI=true.
#
#   promtool.sh ARGUMENTS...
set -euo pipefail
if ! command -v promtool >/dev/null; then
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: promtool is missing (Debian package prometheus; scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    echo "SKIP: promtool is missing (Debian package prometheus)"
    exit 77
fi
cd "$(dirname "$0")"
exec promtool "$@"
