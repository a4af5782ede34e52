# Shell helpers shared by the scripts that start servers on loopback (the nginx
# export test, the demo test, the wrk benchmark). Source it; it sets WORK (a
# fresh folder that nginx workers can enter) and stops every process started
# with `background` and removes WORK when the script exits.

WORK=$(mktemp -d)
chmod 755 "$WORK"
BACKGROUND_PIDS=()
stop_background() {
  for pid in "${BACKGROUND_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap stop_background EXIT

# background COMMAND...: runs COMMAND in the background until the script ends.
background() {
  "$@" &
  BACKGROUND_PIDS+=($!)
}

# free_port: a loopback port nothing listens on (another process may still
# take it before it is used; start_nginx tries again then).
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# served_port LOG: the port a pellavine-config-server started with
# --listen HOST:0 reports in LOG, waiting up to 20 s for it.
served_port() {
  local port
  for _ in $(seq 400); do
    port=$(sed -n 's|.*serving https\{0,1\}://[^ ]*:\([0-9][0-9]*\)/macros/echo.*|\1|p' "$1" 2>/dev/null | head -n 1)
    [ -n "$port" ] && { echo "$port"; return 0; }
    sleep 0.05
  done
  echo "no server port in $1:" >&2
  cat "$1" >&2
  exit 1
}

# start_nginx EXPORT_DIR STATE_DIR: nginx serving the export on a free
# loopback port, set in NGINX_PORT; another port is tried when the one picked
# was taken meanwhile.
start_nginx() {
  local serve_export pid
  serve_export="$(dirname "${BASH_SOURCE[0]}")/nginx-serve-export.sh"
  for _ in 1 2 3 4 5; do
    NGINX_PORT=$(free_port)
    "$serve_export" "$1" "127.0.0.1:$NGINX_PORT" "$2" 2>"$2.err" &
    pid=$!
    for _ in $(seq 200); do
      if curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/"; then BACKGROUND_PIDS+=("$pid"); return 0; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "nginx does not start:" >&2
  cat "$2.err" >&2
  exit 1
}

# wait_for URL: waits up to 10 s for any HTTP answer from URL.
wait_for() {
  for _ in $(seq 200); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done
  echo "nothing answers $1" >&2
  exit 1
}
