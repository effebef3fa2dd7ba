#!/usr/bin/env bash
# Every man page in the tree renders without a warning from man and groff
# at 80 columns (as `man --warnings -l` shows them), and without the marks
# of a misused macro: two punctuation marks run together, as
# ".BR table ,, with" gives.
#
#   man_pages.sh SOURCE_DIR
set -euo pipefail

source_dir=$(realpath "$1")
# shellcheck source=tests/scripts/lib.sh
source "$(dirname "$0")/lib.sh"
require_commands man groff

# Sections 1 to 8, outside build trees and .git.
mapfile -t pages < <(find "$source_dir" \( -name '.git' -o -name 'build*' \) -prune -o \
    -type f -regex '.*\.[1-8]' -print | sort)
for page in "${pages[@]}"; do
    # Only files that are man pages: a title line.
    grep -q '^\.TH ' "$page" || continue
    name=${page#"$source_dir"/}
    echo "--- $name"
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) || true
    expect_equal "warnings of $name" "$warnings" ""
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null)
    expect_equal "lines of $name with marks run together" \
        "$(grep -n '[,;:][,;:]' <<<"$text" || true)" ""
    expect_match "text of $name" "$(head -n 3 <<<"$text")" 'NAME'
done
if ((${#pages[@]} < 3)); then
    fail "found ${#pages[@]} man page(s) under $source_dir; expected at least the three of the programs"
fi

finish
