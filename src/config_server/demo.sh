#!/usr/bin/env bash
# Builds pellavine-config-server, loads the three sample documents from config/
# and serves them on 127.0.0.1:8080 (LISTEN=HOST:PORT to change) until Ctrl-C.
# The admin token is generated once into the demo folder; the server never prints it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LISTEN=${LISTEN:-127.0.0.1:8080}
DEMO=${PELLAVINE_DEMO_DIR:-$ROOT/build/config-server-demo}
BIN=$ROOT/build/release/src/config_server/pellavine-config-server

cd "$ROOT"
cmake --preset release >/dev/null
cmake --build --preset release --target pellavine-config-server >/dev/null

mkdir -p "$DEMO"
if [ ! -s "$DEMO/admin-token" ]; then
  (umask 077; head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$DEMO/admin-token")
fi
for doc in game common quiet; do
  "$BIN" import --db "$DEMO/settings.sqlite" --token "demo-$doc" --lib PellavineDemo "config/$doc.json"
done
echo "admin page: http://$LISTEN/admin (token in $DEMO/admin-token)"
echo "game document: http://$LISTEN/macros/echo?user_content_key=demo-game&lib=PellavineDemo"
exec "$BIN" serve --db "$DEMO/settings.sqlite" --listen "$LISTEN" --admin-token-file "$DEMO/admin-token"
