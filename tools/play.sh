#!/usr/bin/env bash
# Runs the game with its settings documents: starts a local
# pellavine-config-server with the sample documents of config/ when none is
# listening on the game's default address, and stops it when the game ends.
#   tools/play.sh BUILD_DIR [game flags...]
# With --config-url or --common-url among the flags the game is run as it is.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: tools/play.sh BUILD_DIR [game flags...]}
shift
GAME=$BUILD/pellavine
SERVER=$BUILD/src/config_server/pellavine-config-server

for a in "$@"; do
  case $a in --config-url|--common-url) exec "$GAME" "$@" ;; esac
done

# The game's default server address, as the game itself reports it.
ADDR=$("$GAME" --help | grep -o 'http://127\.0\.0\.1:[0-9]*' | head -n 1 || true)
PORT=${ADDR##*:}
if [ -z "$PORT" ]; then
  echo "play: the game names no local settings address; it starts without a configuration server" >&2
  exec "$GAME" "$@"
fi
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

if listening; then
  echo "play: using the configuration server already listening on 127.0.0.1:$PORT"
  exec "$GAME" "$@"
fi

WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for doc in game common quiet; do
  "$SERVER" import --db "$WORK/settings.sqlite" --token "demo-$doc" --lib PellavineDemo "$ROOT/config/$doc.json" >/dev/null
done
"$SERVER" serve --db "$WORK/settings.sqlite" --listen "127.0.0.1:$PORT" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
  listening && break
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.05
done
if listening; then
  echo "play: serving the sample settings of config/ on 127.0.0.1:$PORT while the game runs"
else
  echo "play: the configuration server did not start; the game starts without its settings" >&2
  cat "$WORK/server.log" >&2 || true
fi

status=0
"$GAME" "$@" || status=$?
exit "$status"
