#!/usr/bin/env bash
# The static export served by nginx with the documented site configuration
# answers what pellavine-config-server answers. Exits 77 (skipped) without nginx.
#
#   nginx_export_test.sh SERVER_BINARY SAMPLE_CONFIG_DIR
set -euo pipefail
SERVER=$1
SAMPLES=$2
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in nginx curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

source "$HERE/../../src/config_server/loopback.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A token as long as the game's (320 characters), and a short one.
LONG=$(printf 'Ab0-_%.0s' $(seq 64))
LIB=PellavineLib0123456789abcdefghijk
"$SERVER" import --db "$WORK/db.sqlite" --token "$LONG" --lib "$LIB" "$SAMPLES/game.json" >/dev/null
"$SERVER" import --db "$WORK/db.sqlite" --token common --lib "$LIB" "$SAMPLES/common.json" >/dev/null
"$SERVER" export --db "$WORK/db.sqlite" "$WORK/export" >/dev/null

background "$SERVER" serve --db "$WORK/db.sqlite" --listen 127.0.0.1:0 2>"$WORK/server.log"
SERVER_PORT=$(served_port "$WORK/server.log")
start_nginx "$WORK/export" "$WORK/nginx"

status_and_body() {  # URL [HEADER]
  curl -s -o "$WORK/body" -w '%{http_code} %{content_type}' ${2:+-H "$2"} "$1"
}
passed=0
for query in "user_content_key=$LONG&lib=$LIB" "user_content_key=common&lib=$LIB"; do
  [ "$(status_and_body "http://127.0.0.1:$NGINX_PORT/macros/echo?$query")" = "200 application/json" ] || fail "nginx: $query"
  cp "$WORK/body" "$WORK/nginx.body"
  status_and_body "http://127.0.0.1:$SERVER_PORT/macros/echo?$query" >/dev/null
  cmp -s "$WORK/body" "$WORK/nginx.body" || fail "nginx and the server differ for $query"
  passed=$((passed + 1))
done

for query in "user_content_key=nobody&lib=$LIB" "user_content_key=common&lib=other" \
             "user_content_key=../../etc&lib=$LIB" "user_content_key=common&lib=..%2F.." "lib=$LIB"; do
  code=$(status_and_body "http://127.0.0.1:$NGINX_PORT/macros/echo?$query")
  [ "$code" = "404 application/json" ] || fail "nginx answered $code for $query"
  passed=$((passed + 1))
done

ETAG=$(curl -s -D - -o /dev/null "http://127.0.0.1:$NGINX_PORT/macros/echo?user_content_key=common&lib=$LIB" | tr -d '\r' | awk -F': ' 'tolower($1) == "etag" {print $2}')
[ "$(status_and_body "http://127.0.0.1:$NGINX_PORT/macros/echo?user_content_key=common&lib=$LIB" "If-None-Match: $ETAG")" = "304 " ] \
  || fail "nginx did not answer 304 for its own ETag"
passed=$((passed + 1))
echo "nginx export: $passed passed, 0 failed"
