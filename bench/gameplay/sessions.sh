#!/usr/bin/env bash
# Whole sessions of the built-in player (--session-plan), headless, against the
# sample settings served on loopback (their promotion picture moved onto
# loopback too, where it is missing, so that nothing leaves this machine):
#   1. one 5-minute session of each built-in kind, four ways: drawn with the
#      whole trace, logic only with the whole trace, logic only with the trace
#      of the frames with events (--trace-events-only), logic only untraced;
#   2. what a settings preview runs: 3 kinds x 4 sessions of 5 minutes at once,
#      logic only with --trace-events-only, then the thumbnails of one session
#      (its first interstitial and first banner), each a re-run of the same
#      seed and plan up to that frame with only that frame drawn.
# Every run must end its session (exit 0, "player session over" traced), or
# the benchmark fails: a figure it could not measure is no figure.
#   bench/gameplay/sessions.sh [GAME] [SERVER] [CONFIG_DIR] [MINUTES]
set -euo pipefail
game=${1:-build/release/pellavine}
server=${2:-build/release/src/config_server/pellavine-config-server}
samples=${3:-config}
minutes=${4:-5}
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

. "$(dirname "$0")/../serve_samples.sh"
serve_samples "$server" "$samples" "$tmp"
url() { echo "http://127.0.0.1:$port/macros/echo?user_content_key=$1&lib=PellavineDemo"; }
for kind in new casual good; do echo "{\"kind\": \"$kind\", \"minutes\": $minutes}" >"$tmp/$kind.json"; done
base=("$game" --headless --config-url "$(url demo-game)" --common-url "$(url demo-common)")
now() { date +%s%N; }
ended() { grep -q '"player session over"' "$1" || { echo "the session did not end: $1" >&2; exit 1; }; }

echo "1. one $minutes-minute session per kind (seed 1): wall seconds, game seconds per wall second"
printf '%-8s %-34s %8s %8s\n' kind way wall rate
for kind in new casual good; do
  for way in drawn logic events untraced; do
    case $way in
      drawn) args=(--trace "$tmp/t.jsonl") ;;
      logic) args=(--no-draw --trace "$tmp/t.jsonl") ;;
      events) args=(--no-draw --trace "$tmp/t.jsonl" --trace-events-only --log "$tmp/e.log") ;;
      untraced) args=(--no-draw --log "$tmp/t.log") ;;
    esac
    rm -f "$tmp/t.jsonl" "$tmp/t.log" "$tmp/e.log"
    start=$(now)
    "${base[@]}" --seed 1 --session-plan "$tmp/$kind.json" "${args[@]}"
    end=$(now)
    if [ "$way" = untraced ]; then
      # The same session as the traced one: the same log, line for line.
      cmp -s "$tmp/t.log" "$tmp/e.log.keep" || { echo "the untraced session differs from the traced one" >&2; exit 1; }
    else
      ended "$tmp/t.jsonl"
    fi
    [ "$way" = events ] && mv "$tmp/e.log" "$tmp/e.log.keep"
    size=""
    [ -f "$tmp/t.jsonl" ] && size=" ($(( $(stat -c %s "$tmp/t.jsonl") / 1000000 )) MB trace)"
    awk -v k="$kind" -v w="$way$size" -v ns=$((end - start)) -v m="$minutes" \
      'BEGIN { s = ns / 1e9; printf "%-8s %-34s %8.2f %8.0f\n", k, w, s, m * 60 / s }'
  done
done

echo
echo "2. a preview: 3 kinds x 4 sessions of $minutes minutes at once, logic only, events-only traces"
start=$(now)
pids=()
for kind in new casual good; do
  for seed in 1 2 3 4; do
    "${base[@]}" --no-draw --seed "$seed" --session-plan "$tmp/$kind.json" \
      --trace "$tmp/$kind-$seed.jsonl" --trace-events-only &
    pids+=($!)
  done
done
for p in "${pids[@]}"; do wait "$p" || { echo "a session failed" >&2; exit 1; }; done
end=$(now)
for f in "$tmp"/*-?.jsonl; do ended "$f"; done
# The thumbnails of the first casual session: its first interstitial and first banner.
frameOf() { grep -m1 "$1" "$tmp/casual-1.jsonl" | sed -E 's/^\{"frame": ([0-9]+),.*/\1/'; }
ad=$(frameOf '"ad [AIU] interstitial shown')
banner=$(frameOf '"ad [AIU] banner shown')
[ -n "$ad" ] && [ -n "$banner" ] || { echo "no interstitial or no banner in the session" >&2; exit 1; }
for f in "$ad" "$banner"; do
  "${base[@]}" --no-draw --seed 1 --session-plan "$tmp/casual.json" --frames $((f + 1)) \
    --screenshot $((f + 1)):"$tmp/thumb-$f.png"
  [ -s "$tmp/thumb-$f.png" ] || { echo "no thumbnail of frame $f" >&2; exit 1; }
done
thumbs=$(now)
awk -v a=$((end - start)) -v b=$((thumbs - end)) -v cores="$(nproc)" 'BEGIN {
  printf "12 sessions: %.2f s wall on %d cores; two thumbnails: %.2f s more; in all %.2f s\n", a / 1e9, cores, b / 1e9, (a + b) / 1e9 }'
