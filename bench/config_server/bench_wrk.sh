#!/usr/bin/env bash
# Requests per second and latency of one served document: pellavine-config-server
# against nginx serving the same document from an export, side by side on
# loopback, with the same wrk settings for both.
#
#   bench_wrk.sh SERVER_BINARY [SECONDS] [CONNECTIONS] [WRK_THREADS]
#
# The two run alternately ROUNDS times (default 3) so that other load on the
# machine falls on both alike; the summary takes each one's best round.
set -euo pipefail

SERVER=${1:?usage: bench_wrk.sh SERVER_BINARY [SECONDS] [CONNECTIONS] [WRK_THREADS]}
SECONDS_EACH=${2:-5}
CONNECTIONS=${3:-64}
WRK_THREADS=${4:-4}
ROUNDS=${ROUNDS:-3}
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

"$SERVER" import --db "$WORK/db.sqlite" --token "$TOKEN" --lib "$LIB" "$ROOT/config/game.json" >/dev/null
"$SERVER" export --db "$WORK/db.sqlite" "$WORK/export" >/dev/null

SERVER_PORT=$(free_port)
background "$SERVER" serve --db "$WORK/db.sqlite" --listen "127.0.0.1:$SERVER_PORT" 2>"$WORK/server.log"

NGINX_PORT=$(free_port)
background "$ROOT/src/config_server/nginx-serve-export.sh" "$WORK/export" "127.0.0.1:$NGINX_PORT" "$WORK/nginx" 2>"$WORK/nginx.err"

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

echo "one document ($(curl -fs "http://127.0.0.1:$SERVER_PORT/$QUERY" | wc -c) bytes), wrk -t$WRK_THREADS -c$CONNECTIONS -d${SECONDS_EACH}s, $(nproc) cores, $ROUNDS rounds"
for round in $(seq "$ROUNDS"); do
  echo "round $round"
  run "pellavine-config-server" "$SERVER_PORT" SERVER
  run "nginx (export)" "$NGINX_PORT" NGINX
done
echo "best of each"
echo "  $SUMMARY_SERVER"
echo "  $SUMMARY_NGINX"
awk -v s="$BEST_SERVER" -v n="$BEST_NGINX" 'BEGIN { printf "ratio server/nginx         %.2f\n", s / n }'
