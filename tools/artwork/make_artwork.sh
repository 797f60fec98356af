#!/usr/bin/env bash
# Regenerates resources/2_1.ico, Logo.png, Logo2.png and Loading.gif from our own drawing
# tool (make_artwork) and ImageMagick. Usage: tools/artwork/make_artwork.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake --build "$build" --target make_artwork >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$build/tools/artwork/make_artwork" "$work"
mkdir -p resources
cp "$work/Logo.png" "$work/Logo2.png" resources/
convert "$work"/icon_16.png "$work"/icon_32.png "$work"/icon_48.png "$work"/icon_64.png \
    "$work"/icon_256.png resources/2_1.ico
convert -delay 5 -loop 0 -dispose background "$work"/loading_*.png resources/Loading.gif
ls -l resources
