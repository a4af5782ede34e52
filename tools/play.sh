#!/usr/bin/env bash
# Runs the game with its settings documents. When a configuration server
# already listens on the game's default address (127.0.0.1:8787, where
# src/config_server/demo.sh serves too), the game uses it and this says so:
# an operator's edits there reach the game at its next start. Otherwise this
# starts a pellavine-config-server with the sample documents and pictures of
# config/ for the game's run, and stops it when the game ends.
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
  # Most likely demo.sh's: its documents, with the operator's edits, are what the game gets.
  DOC="http://127.0.0.1:$PORT/macros/echo?user_content_key=demo-game&lib=PellavineDemo"
  served=""
  if command -v curl >/dev/null; then
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$DOC" || true)
    if [ "$code" = 200 ]; then served=" (it serves the game document demo-game)"
    else served=" (it answers $code for the game document demo-game: the game starts without those settings)"; fi
  fi
  echo "play: using the configuration server already listening on 127.0.0.1:$PORT$served; its documents, as edited there, are what the game downloads"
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
"$SERVER" serve --db "$WORK/settings.sqlite" --listen "127.0.0.1:$PORT" --assets "$ROOT/config/assets" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
  listening && break
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.05
done
if listening; then
  echo "play: serving the sample settings of config/ on 127.0.0.1:$PORT while the game runs" \
       "(to edit them, run src/config_server/demo.sh first: this then uses its server)"
else
  echo "play: the configuration server did not start; the game starts without its settings" >&2
  cat "$WORK/server.log" >&2 || true
fi

status=0
"$GAME" "$@" || status=$?
exit "$status"
