#!/usr/bin/env bash
# Whole-process start-up to the first "Menu" frame, headless, three ways:
#   offline          nothing can answer at the settings address (port 0)
#   served, no panel a configuration server of our own answers with the quiet sample
#   served, panel    it answers with the sample game document; the install button is tapped
# A headless web request completes in the frame after it was sent, so every
# run reaches its first Menu frame at a fixed frame: 3 without the panel, 7
# through it. Reports mean and spread with hyperfine when present.
#   bench/remote_config/startup_menu.sh GAME SERVER CONFIG_DIR
set -euo pipefail
game=${1:-build/release/pellavine}
server=${2:-build/release/src/config_server/pellavine-config-server}
samples=${3:-config}
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

. "$(dirname "$0")/../serve_samples.sh"
serve_samples "$server" "$samples" "$tmp"

# Commands for a shell (hyperfine runs them with one): the addresses are quoted.
url() { echo "'http://127.0.0.1:$port/macros/echo?user_content_key=$1&lib=PellavineDemo'"; }
echo "5 tap OpenUrl" > "$tmp/tap.txt"
base="$game --headless --prefs $tmp/p.sqlite"
offline="$base --frames 3 --config-url '$offline_url' --common-url '$offline_url'"
quiet="$base --frames 3 --config-url $(url demo-quiet) --common-url $(url demo-common)"
panel="$base --frames 7 --input $tmp/tap.txt --config-url $(url demo-game) --common-url $(url demo-common)"

# Each run must have reached the menu in its last frame.
for cmd in "$offline" "$quiet" "$panel"; do
  bash -c "$cmd --trace $tmp/t.jsonl"
  tail -n 1 "$tmp/t.jsonl" | grep -q '"scene": "Menu"' || { echo "not in Menu after: $cmd" >&2; exit 1; }
done

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 3 --runs 30 -n offline "$offline" -n "served, no panel" "$quiet" -n "served, panel" "$panel"
else
  for name in offline quiet panel; do
    cmd=${!name}
    start=$(date +%s%N)
    for _ in $(seq 30); do bash -c "$cmd"; done
    end=$(date +%s%N)
    echo "$name: mean start-up to the first Menu frame $(( (end - start) / 30000000 )) ms over 30 runs"
  done
fi
