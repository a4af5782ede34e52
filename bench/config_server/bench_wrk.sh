#!/usr/bin/env bash
# Requests per second and latency of one served document: pellavine-config-server
# at its default settings (one event loop per core) against nginx with
# `worker_processes auto` serving the same document from an export, side by
# side on loopback, with the same wrk settings. Then the time a save takes
# beside large documents.
#
#   bench_wrk.sh SERVER_BINARY [SECONDS] [CONNECTIONS] [WRK_THREADS]
#
# The two run alternately ROUNDS times (default 5) so that other load on the
# machine falls on both alike; each round prints both and their ratio, and the
# summary compares the medians. Exits 1 when the server's median is below
# nginx's, or when a figure cannot be measured.
set -euo pipefail

SERVER=${1:?usage: bench_wrk.sh SERVER_BINARY [SECONDS] [CONNECTIONS] [WRK_THREADS]}
SECONDS_EACH=${2:-5}
CONNECTIONS=${3:-64}
WRK_THREADS=${4:-4}
ROUNDS=${ROUNDS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
# Not fatal, so that `make bench` still runs the other benchmarks.
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "bench_wrk: skipped, $tool is not installed (apt-get install wrk nginx curl)"; exit 0; }
done

source "$ROOT/src/config_server/loopback.sh"

# Tokens of the length the game uses: 320 characters and a 33-character lib.
TOKEN=$(printf 'Pv%.0s0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_' $(seq 5) | head -c 320)
LIB=PellavineBenchLib0123456789abcdef
QUERY="macros/echo?user_content_key=$TOKEN&lib=$LIB"
(umask 077; head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$WORK/admin-token")

"$SERVER" import --db "$WORK/db.sqlite" --token "$TOKEN" --lib "$LIB" "$ROOT/config/game.json" >/dev/null
"$SERVER" export --db "$WORK/db.sqlite" "$WORK/export" >/dev/null

background "$SERVER" serve --db "$WORK/db.sqlite" --listen 127.0.0.1:0 \
  --admin-token-file "$WORK/admin-token" 2>"$WORK/server.log"
SERVER_PORT=$(served_port "$WORK/server.log")
WORKERS=auto start_nginx "$WORK/export" "$WORK/nginx"

wait_for "http://127.0.0.1:$SERVER_PORT/$QUERY"
wait_for "http://127.0.0.1:$NGINX_PORT/$QUERY"
if ! cmp -s <(curl -fs "http://127.0.0.1:$SERVER_PORT/$QUERY") <(curl -fs "http://127.0.0.1:$NGINX_PORT/$QUERY"); then
  echo "bench_wrk: the two servers answer different bodies" >&2
  exit 1
fi

# run NAME PORT: one wrk run; prints its line and sets RPS.
run() {
  local out avg p50 p99
  out=$(wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" --latency "http://127.0.0.1:$2/$QUERY")
  if grep -q "Non-2xx" <<<"$out"; then echo "bench_wrk: $1 answered errors" >&2; echo "$out" >&2; exit 1; fi
  RPS=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  avg=$(awk '/^ +Latency / {print $2; exit}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  if ! awk -v r="$RPS" 'BEGIN { exit !(r > 0) }'; then echo "bench_wrk: no figure for $1" >&2; echo "$out" >&2; exit 1; fi
  printf '    %-34s %12s req/s   latency avg %-9s p50 %-9s p99 %s\n' "$1" "$RPS" "$avg" "$p50" "$p99"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

NGINX_WORKERS=$(pgrep -P "$(cat "$WORK/nginx/nginx.pid")" | wc -l)
echo "one document ($(curl -fs "http://127.0.0.1:$SERVER_PORT/$QUERY" | wc -c) bytes), wrk -t$WRK_THREADS -c$CONNECTIONS -d${SECONDS_EACH}s," \
     "$(nproc) cores, $ROUNDS rounds"
LOOPS=$(sed -n 's/.* \([0-9][0-9]*\) event loops.*/\1/p' "$WORK/server.log" | head -n 1)
echo "  pellavine-config-server at its defaults (${LOOPS:-?} event loops), nginx worker_processes auto ($NGINX_WORKERS workers)"
SERVER_RUNS=() NGINX_RUNS=()
for round in $(seq "$ROUNDS"); do
  echo "  round $round"
  run "pellavine-config-server (defaults)" "$SERVER_PORT"; SERVER_RUNS+=("$RPS"); s=$RPS
  run "nginx (worker_processes auto)" "$NGINX_PORT"; NGINX_RUNS+=("$RPS")
  awk -v s="$s" -v n="$RPS" 'BEGIN { printf "    ratio server/nginx %.2f\n", s / n }'
done
SERVER_MEDIAN=$(printf '%s\n' "${SERVER_RUNS[@]}" | median)
NGINX_MEDIAN=$(printf '%s\n' "${NGINX_RUNS[@]}" | median)
RATIO=$(awk -v s="$SERVER_MEDIAN" -v n="$NGINX_MEDIAN" 'BEGIN { printf "%.2f", s / n }')
printf '  median  pellavine-config-server %.0f req/s, nginx %.0f req/s\n' "$SERVER_MEDIAN" "$NGINX_MEDIAN"
echo "wrk ratio server/nginx (medians)  $RATIO (at least 1.00 wanted)"

# Saves of a small document beside large ones (twenty documents of 4000 rows,
# about 0.9 MB served each): a save publishes only the document it changed.
awk 'BEGIN { printf "{\"data\":["; for (i = 0; i < 4000; i++) printf "%s{\"mkey\":\"key%d\",\"mvalues\":\"%0200d\"}", (i ? "," : ""), i, i; print "]}" }' \
  > "$WORK/large.json"
for n in $(seq 20); do
  "$SERVER" import --db "$WORK/db.sqlite" --token "large$n" --lib "$LIB" "$WORK/large.json" >/dev/null 2>"$WORK/import.err" \
    || { echo "bench_wrk: cannot import a large document: $(cat "$WORK/import.err")" >&2; exit 1; }
done
for _ in $(seq 100); do  # until the server has picked the imports up
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$SERVER_PORT/macros/echo?user_content_key=large20&lib=$LIB")" = 200 ] && break
  sleep 0.05
done
: > "$WORK/save-times"
for i in $(seq 40); do
  curl -fs -o /dev/null -w '%{time_total}\n' -X PUT -H "Authorization: Bearer $(cat "$WORK/admin-token")" \
    -H 'Content-Type: application/json' -d "{\"rows\":[{\"mkey\":\"Ratenum\",\"mvalues\":\"$i\"}]}" \
    "http://127.0.0.1:$SERVER_PORT/admin/api/document?token=$TOKEN&lib=$LIB" >> "$WORK/save-times"
done
sort -n "$WORK/save-times" | awk '{ t[NR] = $1 * 1000; sum += t[NR] } END {
  printf "save beside 20 documents of 0.9 MB: %d saves, avg %.1f ms, p50 %.1f ms, max %.1f ms\n", NR, sum / NR, t[int((NR + 1) / 2)], t[NR] }'

awk -v r="$RATIO" 'BEGIN { exit !(r >= 1.0) }' || { echo "bench_wrk: slower than nginx" >&2; exit 1; }
