#!/usr/bin/env bash
# Builds pellavine-config-server, loads the three sample documents from config/
# and serves them, with the sample pictures of config/assets/, on the game's
# default address 127.0.0.1:8787 (LISTEN=HOST:PORT to change) until Ctrl-C.
# `make play` run meanwhile uses this server, so the game gets what is edited
# in its admin page at the game's next start.
#
#   demo.sh [--import]
#
# The samples are imported only into an empty store, so that a second run
# keeps what was edited in the admin page; --import loads them again (as new
# versions, the old ones stay in the history). The admin token is generated
# once into the demo folder; the server never prints it.
# PELLAVINE_CONFIG_SERVER=BINARY uses that binary instead of building one;
# PELLAVINE_GAME=BINARY (default: build/release/pellavine, when built) is the game
# the admin page's Preview plays.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# The game's default settings address (src/remote_config/endpoints.h).
LISTEN=${LISTEN:-127.0.0.1:8787}
DEMO=${PELLAVINE_DEMO_DIR:-$ROOT/build/config-server-demo}
IMPORT=0
for arg in "$@"; do
  case "$arg" in
    --import) IMPORT=1 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument $arg (demo.sh --help)" >&2; exit 2 ;;
  esac
done

cd "$ROOT"
if [ -n "${PELLAVINE_CONFIG_SERVER:-}" ]; then
  BIN=$PELLAVINE_CONFIG_SERVER
else
  BIN=$ROOT/build/release/src/config_server/pellavine-config-server
  cmake --preset release >/dev/null
  cmake --build --preset release --target pellavine-config-server >/dev/null
fi

mkdir -p "$DEMO"
if [ ! -s "$DEMO/admin-token" ]; then
  (umask 077; head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$DEMO/admin-token")
fi
DB=$DEMO/settings.sqlite
if [ "$IMPORT" = 1 ] || [ -z "$("$BIN" list --db "$DB")" ]; then
  for doc in game common quiet; do
    "$BIN" import --db "$DB" --token "demo-$doc" --lib PellavineDemo "config/$doc.json"
  done
else
  echo "keeping the documents of $DB as they are (demo.sh --import loads the samples again)"
fi
echo "admin page: http://$LISTEN/admin (token in $DEMO/admin-token)"
echo "game document: http://$LISTEN/macros/echo?user_content_key=demo-game&lib=PellavineDemo"
echo "make play (in another terminal) uses this server: save an edit, then start the game again to see it"
# The admin page's Preview plays the built game (PELLAVINE_GAME, else the release build when there is one).
GAME=${PELLAVINE_GAME:-$ROOT/build/release/pellavine}
GAME_ARGS=()
if [ -x "$GAME" ]; then GAME_ARGS=(--game "$GAME"); else echo "no built game at $GAME: Preview stays off (make build, or PELLAVINE_GAME=BINARY)"; fi
exec "$BIN" serve --db "$DB" --listen "$LISTEN" --admin-token-file "$DEMO/admin-token" --assets "$ROOT/config/assets" "${GAME_ARGS[@]}"
