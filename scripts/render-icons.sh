#!/usr/bin/env bash
# Renders the program's icon from its SVG source into the hicolor sizes that
# the window embeds and the package installs. The PNGs are committed, so a
# build never needs the renderer; run this after changing the SVG.
#
#   scripts/render-icons.sh        needs rsvg-convert (Debian: librsvg2-bin)
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"

if ! command -v rsvg-convert >/dev/null; then
    echo "render-icons.sh: rsvg-convert is missing; install librsvg2-bin" >&2
    exit 1
fi

for size in 48 64 128 256; do
    out=hicolor/${size}x${size}/apps/quillscan.png
    mkdir -p "$(dirname "$out")"
    rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio quillscan.svg --output "$out"
    echo "$out"
done
