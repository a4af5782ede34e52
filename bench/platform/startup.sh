#!/usr/bin/env bash
# Whole-process start-up time to the first drawn frame, headless: runs the
# game for one drawn frame (which also builds the menu and its sounds at the
# frame's end) many times and reports the mean and spread with hyperfine when
# present, else a plain loop. Offline: the settings addresses are ones where
# nothing can answer, whatever listens on the game's default one.
set -euo pipefail
bin=${1:-build/release/pellavine}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../serve_samples.sh"  # for $offline_url
cmd="$bin --headless --frames 1 --prefs $tmp/p.sqlite --config-url '$offline_url' --common-url '$offline_url'"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 3 --runs 30 "$cmd"
else
  start=$(date +%s%N)
  for _ in $(seq 30); do bash -c "$cmd"; done
  end=$(date +%s%N)
  echo "mean start-up to first drawn frame: $(( (end - start) / 30000000 )) ms over 30 runs"
fi
