#!/usr/bin/env bash
# Renders the application icon (web/icon/radio-icon.svg, our own drawing) to the two PNG sizes
# that the entry page and the web-app manifest name, in web/public, and makes the packaging icons
# in src/icons that the Windows executable's resources and its installer take: the icon group's
# 16, 24, 48 and 64-pixel images are rendered from the drawing, its 32-pixel image is the host's
# default window icon (src/main/window_icon.cpp, drawn pixel by pixel for that size) and its
# 256-pixel image is web/public/icon-256.png itself (scripts/icons/pack_icons.py).
# The results are committed; run this only to remake them. Needs rsvg-convert (the package
# librsvg2-bin), g++ and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
render() {  # render SIZE OUTPUT
  rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$root/web/icon/radio-icon.svg"
}
for size in 256 512; do
  render "$size" "$root/web/public/icon-$size.png"
done
for size in 16 24 48 64 128; do
  render "$size" "$work/$size.png"
done
g++ -std=c++23 -O1 -I"$root/src" -o "$work/window-icon" "$root/scripts/icons/window_icon_rgba.cpp" \
  "$root/src/main/window_icon.cpp"
"$work/window-icon" >"$work/32.rgba"
python3 "$root/scripts/icons/pack_icons.py" "$root/src/icons" "$work/32.rgba" \
  "$work/16.png" "$work/24.png" "$work/48.png" "$work/64.png" "$work/128.png" \
  "$root/web/public/icon-256.png" "$root/web/public/icon-512.png"
