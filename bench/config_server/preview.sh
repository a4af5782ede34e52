#!/usr/bin/env bash
# How long a settings preview takes, end to end, on this machine:
#   1. `pellavine-config-server preview` of the sample game document (with the
#      sample common document): 3 player kinds x 4 sessions of 5 minutes and
#      both thumbnails, three times; each must be under 10 s;
#   2. what the admin page's Preview asks of a serving server (serve --game):
#      the same sessions of the edited rows and of the published version,
#      from the POST to the finished report.
# The promotion picture is moved onto a server this script starts (it answers
# 404), so that nothing leaves this machine. A run that does not give every
# session finished and both thumbnails fails the benchmark: a figure it could
# not measure is no figure.
#   bench/config_server/preview.sh [GAME] [SERVER] [CONFIG_DIR]
set -euo pipefail
game=${1:-build/release/pellavine}
server=${2:-build/release/src/config_server/pellavine-config-server}
samples=${3:-config}
bound=10
tmp=$(mktemp -d)
pid=""
admin=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$admin" ] && kill "$admin" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
now() { date +%s%N; }
fail() { echo "preview benchmark: $*" >&2; exit 1; }

. "$(dirname "$0")/../serve_samples.sh"
mkdir -p "$tmp/docs"
serve_samples "$server" "$samples" "$tmp"
# The drafts' promotion picture on our own server (where it is missing): the
# samples name make play's server (127.0.0.1:8787), which this script did not start.
cp "$samples/game.json" "$tmp/docs/game.json"
sed '/"mkey": "externalimage"/,/"mvalues"/ s|"mvalues": "[^"]*"|"mvalues": "http://127.0.0.1:'"$port"'/promo/missing.png"|' \
  "$samples/common.json" >"$tmp/docs/common.json"
grep -q "127.0.0.1:$port/promo/missing.png" "$tmp/docs/common.json" || fail "no externalimage row in $samples/common.json"

# FILE holds N finished sessions and none stopped at the time bound.
check() {
  local finished
  finished=$(grep -o '"ended":"[a-z ]*"' "$1" | grep -c '"finished"' || true)
  [ "$finished" = "$2" ] || fail "$finished of $2 sessions finished in $1"
  ! grep -q '"stopped_at_bound":true' "$1" || fail "the preview in $1 stopped at its time bound"
}

echo "1. preview of 3 kinds x 4 sessions of 5 minutes, with both thumbnails ($(nproc) cores, bound $bound s)"
for i in 1 2 3; do
  rm -rf "$tmp/thumbs"
  start=$(now)
  "$server" preview --game "$game" --document "$tmp/docs/game.json" --common "$tmp/docs/common.json" \
    --kinds new,casual,good --sessions 4 --minutes 5 --thumbnails "$tmp/thumbs" --json >"$tmp/report.json"
  end=$(now)
  check "$tmp/report.json" 12
  [ -s "$tmp/thumbs/interstitial.png" ] && [ -s "$tmp/thumbs/banner.png" ] || fail "a thumbnail is missing"
  awk -v ns=$((end - start)) -v i="$i" -v bound="$bound" 'BEGIN {
    s = ns / 1e9; printf "   run %d: %.2f s\n", i, s; if (s >= bound) exit 1 }' || fail "over $bound s"
done

echo "2. the admin page's Preview: these rows and the published version, 24 sessions, POST to report"
(umask 077; head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$tmp/token")
"$server" import --db "$tmp/admin.sqlite" --token demo-game --lib Demo "$tmp/docs/game.json" >/dev/null
"$server" import --db "$tmp/admin.sqlite" --token demo-common --lib Demo "$tmp/docs/common.json" >/dev/null
"$server" serve --db "$tmp/admin.sqlite" --listen 127.0.0.1:0 --admin-token-file "$tmp/token" --game "$game" \
  2>"$tmp/admin.log" &
admin=$!
for _ in $(seq 100); do grep -q 'serving http' "$tmp/admin.log" && break; sleep 0.05; done
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$tmp/admin.log" | head -n 1)
[ -n "$base" ] || fail "the admin server did not start: $(cat "$tmp/admin.log")"
# The rows being edited: the sample's, with AddtoAddDelay 5 instead of 20.
body=$(sed -e 's/"data"/"rows"/' -e 's/"mvalues": "20"/"mvalues": "5"/' \
  -e '0,/{/s//{"common_token": "demo-common",/' "$tmp/docs/game.json")
ask() { curl -sS -H "Authorization: Bearer $(cat "$tmp/token")" "$@"; }
start=$(now)
ask -H 'Content-Type: application/json' -X POST -d "$body" \
  "$base/admin/api/preview?token=demo-game&lib=Demo" | grep -q '"run"' || fail "the preview did not start"
for _ in $(seq 1200); do
  ask "$base/admin/api/preview?token=demo-game&lib=Demo" >"$tmp/answer.json"
  grep -q '"state":"running"' "$tmp/answer.json" || break
  sleep 0.02
done
end=$(now)
grep -q '"state":"done"' "$tmp/answer.json" || fail "the admin preview did not end: $(head -c 300 "$tmp/answer.json")"
check "$tmp/answer.json" 24
awk -v ns=$((end - start)) -v bound="$bound" 'BEGIN {
  s = ns / 1e9; printf "   draft and published: %.2f s\n", s; if (s >= bound) exit 1 }' || fail "over $bound s"
