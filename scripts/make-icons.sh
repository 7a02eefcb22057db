#!/usr/bin/env bash
# Renders the application icon (web/icon/radio-icon.svg, our own drawing, the one source of every
# icon) to the two PNG sizes that the entry page and the web-app manifest name, in web/public, and
# makes from the same drawing the packaging icons in src/icons that the Windows executable's
# resources and its installer take (the icon group's 16, 24, 32, 48, 64 and 256-pixel images;
# the 256-pixel one is web/public/icon-256.png itself, scripts/icons/pack_icons.py) and the host's
# default window icon, the tray's (its 32-pixel render as src/main/window_icon_pixels.inc).
# The results are committed; run this only to remake them. Needs rsvg-convert (the package
# librsvg2-bin), ImageMagick's convert and python3.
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
for size in 16 24 32 48 64 128; do
  render "$size" "$work/$size.png"
done
# The 32-pixel render's raw pixels: the window icon, and the icon group's 32-pixel image.
convert "$work/32.png" -depth 8 "RGBA:$work/32.rgba"
python3 "$root/scripts/icons/window_icon_pixels.py" "$work/32.rgba" \
  "$root/src/main/window_icon_pixels.inc"
python3 "$root/scripts/icons/pack_icons.py" "$root/src/icons" "$work/32.rgba" \
  "$work/16.png" "$work/24.png" "$work/48.png" "$work/64.png" "$work/128.png" \
  "$root/web/public/icon-256.png" "$root/web/public/icon-512.png"
