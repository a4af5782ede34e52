#!/usr/bin/env bash
# Requests per second and latency of one served document: pellavine-config-server
# against nginx serving the same document from an export, side by side on
# loopback, with the same wrk settings and the same number of workers (server
# threads, nginx worker processes) for both. Then the time a save takes beside
# a large document.
#
#   bench_wrk.sh SERVER_BINARY [SECONDS] [CONNECTIONS] [WRK_THREADS]
#
# The two run alternately ROUNDS times (default 3) so that other load on the
# machine falls on both alike; the summary takes each one's best round.
# WORKERS (default: one per core) sets the worker count of both. Exits 1 when
# the server does less than 0.8 times what nginx does.
set -euo pipefail

SERVER=${1:?usage: bench_wrk.sh SERVER_BINARY [SECONDS] [CONNECTIONS] [WRK_THREADS]}
SECONDS_EACH=${2:-5}
CONNECTIONS=${3:-64}
WRK_THREADS=${4:-4}
ROUNDS=${ROUNDS:-3}
WORKERS=${WORKERS:-$(nproc)}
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

background "$SERVER" serve --db "$WORK/db.sqlite" --listen 127.0.0.1:0 --threads "$WORKERS" \
  --admin-token-file "$WORK/admin-token" 2>"$WORK/server.log"
SERVER_PORT=$(served_port "$WORK/server.log")
export WORKERS
start_nginx "$WORK/export" "$WORK/nginx"

wait_for "http://127.0.0.1:$SERVER_PORT/$QUERY"
wait_for "http://127.0.0.1:$NGINX_PORT/$QUERY"
if ! cmp -s <(curl -fs "http://127.0.0.1:$SERVER_PORT/$QUERY") <(curl -fs "http://127.0.0.1:$NGINX_PORT/$QUERY"); then
  echo "bench_wrk: the two servers answer different bodies" >&2
  exit 1
fi

BEST_SERVER=0 BEST_NGINX=0 SUMMARY_SERVER="" SUMMARY_NGINX=""
run() {  # NAME PORT SLOT
  local out rps avg p50 p99 line
  out=$(wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" --latency "http://127.0.0.1:$2/$QUERY")
  if grep -q "Non-2xx" <<<"$out"; then echo "bench_wrk: $1 answered errors" >&2; echo "$out" >&2; exit 1; fi
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  avg=$(awk '/^ +Latency / {print $2; exit}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  line=$(printf '%-24s %12s req/s   latency avg %-9s p50 %-9s p99 %s' "$1" "$rps" "$avg" "$p50" "$p99")
  echo "  $line"
  if awk -v a="$rps" -v b="$(eval echo \$BEST_$3)" 'BEGIN { exit !(a > b) }'; then
    eval "BEST_$3=$rps"
    eval "SUMMARY_$3=\$line"
  fi
}

echo "one document ($(curl -fs "http://127.0.0.1:$SERVER_PORT/$QUERY" | wc -c) bytes), wrk -t$WRK_THREADS -c$CONNECTIONS -d${SECONDS_EACH}s," \
     "$WORKERS workers each (server threads, nginx worker processes), $(nproc) cores, $ROUNDS rounds"
for round in $(seq "$ROUNDS"); do
  echo "round $round"
  run "pellavine-config-server" "$SERVER_PORT" SERVER
  run "nginx (export)" "$NGINX_PORT" NGINX
done
echo "best of each"
echo "  $SUMMARY_SERVER"
echo "  $SUMMARY_NGINX"
RATIO=$(awk -v s="$BEST_SERVER" -v n="$BEST_NGINX" 'BEGIN { printf "%.2f", s / n }')
echo "ratio server/nginx         $RATIO (at least 0.80 wanted)"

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

awk -v r="$RATIO" 'BEGIN { exit !(r >= 0.8) }' || { echo "bench_wrk: below 0.8 times nginx" >&2; exit 1; }
