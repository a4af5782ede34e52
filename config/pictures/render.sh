#!/usr/bin/env bash
# Renders the sample promotion picture, wordwheel.svg beside this script, into
# config/assets/promo/wordwheel.png (800 x 450, the size of the promotion
# panel's frame) with headless Chromium. Run it after editing the drawing.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CHROMIUM=${CHROMIUM:-chromium}
OUT=$HERE/../assets/promo/wordwheel.png
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# A page of the picture's size with nothing around it.
printf '<!doctype html><html><body style="margin:0;overflow:hidden"><img src="file://%s" width="800" height="450" style="display:block"></body></html>' \
  "$HERE/wordwheel.svg" > "$WORK/page.html"
"$CHROMIUM" --headless --disable-gpu --no-sandbox --hide-scrollbars --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --force-device-scale-factor=1 --window-size=800,450 \
  --user-data-dir="$WORK/profile" --screenshot="$WORK/shot.png" "file://$WORK/page.html" >/dev/null 2>&1
mkdir -p "$(dirname "$OUT")"
cp "$WORK/shot.png" "$OUT"
echo "wrote $OUT"
