#!/usr/bin/env bash
# Takes the README's screenshots headless with the game itself:
#   tools/screenshots/take.sh [path/to/pellavine]   (default: build/release/pellavine)
# Writes docs/screenshots/{menu,play,pause,gameover}.png. Each run uses a fresh
# store so that the screens look like a first start, the same seed, and no
# settings documents (an address nothing answers, rather than whatever
# configuration server may be listening on this machine), so the same build
# writes the same pixels every time: a changed file means the game draws differently.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
game=${1:-$root/build/release/pellavine}
out=$root/docs/screenshots
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
offline=(--config-url http://127.0.0.1:0/none --common-url http://127.0.0.1:0/none)

# The menu, a game under way and the pause popup, from a cold start.
"$game" --headless --seed 1 "${offline[@]}" --frames 180 --input "$here/tour.txt" --prefs "$tmp/tour.db" \
  --screenshot 30:"$out/menu.png" --screenshot 120:"$out/play.png" --screenshot 170:"$out/pause.png"

# A game played by the built-in player up to 7 points, then left to land wrong:
# the game-over panel with a new best score, on the same capped display as the rest.
printf '20 tap PlayGame\n' > "$tmp/over.txt"
"$game" --headless --seed 1 "${offline[@]}" --autoplay-score 7 --input "$tmp/over.txt" --frames 1760 --prefs "$tmp/over.db" \
  --screenshot 1750:"$out/gameover.png"
