#!/usr/bin/env bash
# Renders the application icon (web/icon/radio-icon.svg, our own drawing) to the two PNG sizes
# that the entry page and the web-app manifest name, in web/public. The results are committed;
# run this only to remake them. Needs rsvg-convert (the package librsvg2-bin).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
for size in 256 512; do
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$root/web/public/icon-$size.png" "$root/web/icon/radio-icon.svg"
done
