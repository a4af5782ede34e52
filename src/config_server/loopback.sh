# Shell helpers shared by the scripts that start servers on loopback (the nginx
# export test, the wrk benchmark). Source it; it sets WORK (a fresh folder that
# nginx workers can enter) and stops every process started with `background`
# and removes WORK when the script exits.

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

# free_port: a loopback port nothing listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# wait_for URL: waits up to 10 s for any HTTP answer from URL.
wait_for() {
  for _ in $(seq 200); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done
  echo "nothing answers $1" >&2
  exit 1
}
