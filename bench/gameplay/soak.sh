#!/usr/bin/env bash
# Soak: the built-in player in the "Play" scene, headless and logic only, for
# 100,000 and 1,000,000 frames (10% and 100% of the run); reports wall time,
# peak memory (resident set) and the end of the game log for each. Run it on
# the normal and the sanitizer build:
#   bench/gameplay/soak.sh build/release/pellavine
#   bench/gameplay/soak.sh build/asan/pellavine
set -euo pipefail
. "$(dirname "$0")/../serve_samples.sh"  # for $offline_url
bin=${1:-build/release/pellavine}
frames=${FRAMES:-"100000 1000000"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in $frames; do
  /usr/bin/time -v "$bin" --headless --no-draw --scene Play --autoplay --seed 7 \
      --frames "$n" --prefs "$tmp/p$n.sqlite" --config-url "$offline_url" --common-url "$offline_url" --log "$tmp/log$n.txt" 2>"$tmp/time$n.txt" >/dev/null
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time$n.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$tmp/time$n.txt")
  overs=$(grep -c ' over ' "$tmp/log$n.txt" || true)
  speed=$(grep -E '^[0-9]+ I [0-9.]+$' "$tmp/log$n.txt" | tail -1 | awk '{print $3}')
  echo "frames=$n wall=$wall peak_rss_kb=$rss game_overs=$overs last_speed=$speed"
done
