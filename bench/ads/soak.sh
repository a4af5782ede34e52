#!/usr/bin/env bash
# Ads soak: 100,000 headless frames of games and game overs with the sample
# settings (every ad on: banners, an interstitial per game over as the
# cooldown allows, a rewarded video and its toast every fifth game over, the
# rate prompt), then the same run with the quiet sample (no ads); first logic
# only (as bench/gameplay/soak.sh runs), then drawn. Both settings documents
# come from a local pellavine-config-server. Reports each run's frame time
# (the main loop's CPU time) and resident set per window of 10,000 frames,
# and the ratio of the mean frame times.
#   bench/ads/soak.sh BUILD_DIR [FRAMES] [MODES]     MODES: "logic drawn" (default)
set -euo pipefail
build=${1:-build/release}
frames=${2:-100000}
modes=${3:-logic drawn}
root=$(cd "$(dirname "$0")/../.." && pwd)
driver=$build/bench/ads/bench_ad_soak
server=$build/src/config_server/pellavine-config-server
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

. "$root/bench/serve_samples.sh"
serve_samples "$server" "$root/config" "$tmp"
url() { echo "http://127.0.0.1:$port/macros/echo?user_content_key=$1&lib=PellavineDemo"; }

for mode in $modes; do
  flags=""
  [ "$mode" = logic ] && flags="--no-draw"
  "$driver" $flags --label "ads on" --frames "$frames" --config-url "$(url demo-game)" --common-url "$(url demo-common)" | tee "$tmp/on.txt"
  "$driver" $flags --label "ads off" --frames "$frames" --config-url "$(url demo-quiet)" --common-url "$(url demo-common)" | tee "$tmp/off.txt"
  on=$(grep -o '^ads on: [0-9.]*' "$tmp/on.txt" | awk '{print $3}')
  off=$(grep -o '^ads off: [0-9.]*' "$tmp/off.txt" | awk '{print $3}')
  awk -v on="$on" -v off="$off" -v mode="$mode" \
    'BEGIN { printf "%s: frame time with ads / without: %.3f (%+.1f%%)\n", mode, on / off, (on / off - 1) * 100 }'
done
