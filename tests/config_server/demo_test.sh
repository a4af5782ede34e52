#!/usr/bin/env bash
# demo.sh run twice keeps what was edited in between; demo.sh --import loads
# the samples again. Exits 77 (skipped) without curl.
#
#   demo_test.sh SERVER_BINARY
set -euo pipefail
SERVER=$1
HERE=$(cd "$(dirname "$0")" && pwd)
DEMO_SH="$HERE/../../src/config_server/demo.sh"
command -v curl >/dev/null || { echo "skipped: curl is not installed"; exit 77; }
source "$HERE/../../src/config_server/loopback.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

run_demo() {  # ARGS...: the demo in the background until stop_demo
  LISTEN=127.0.0.1:0 PELLAVINE_DEMO_DIR=$WORK/demo PELLAVINE_CONFIG_SERVER=$SERVER \
    "$DEMO_SH" "$@" >"$WORK/demo.out" 2>&1 &
  DEMO_PID=$!
  BASE=http://127.0.0.1:$(served_port "$WORK/demo.out")
  GAME="$BASE/macros/echo?user_content_key=demo-game&lib=PellavineDemo"
}
stop_demo() { kill "$DEMO_PID"; wait "$DEMO_PID" || true; }
ratenum() { curl -fs "$GAME" | grep -o '"mkey":"Ratenum","mvalues":"[^"]*"' | sed 's/.*"mvalues":"\(.*\)"/\1/'; }
versions() { "$SERVER" history --db "$WORK/demo/settings.sqlite" --token demo-game --lib PellavineDemo | wc -l; }

run_demo
[ "$(ratenum)" = 3 ] || fail "the sample serves Ratenum $(ratenum)"
[ "$(curl -s -o /dev/null -w '%{http_code} %{content_type}' "$BASE/assets/promo/wordwheel.png")" = "200 image/png" ] \
  || fail "the demo does not serve the sample promotion picture"
ROWS=$(curl -fs -H "Authorization: Bearer $(cat "$WORK/demo/admin-token")" \
  "$BASE/admin/api/document?token=demo-game&lib=PellavineDemo" | sed 's/.*"rows":\(\[[^]]*\]\).*/\1/')
curl -fs -o /dev/null -X PUT -H "Authorization: Bearer $(cat "$WORK/demo/admin-token")" -H 'Content-Type: application/json' \
  -d "{\"rows\":${ROWS//\"Ratenum\",\"mvalues\":\"3\"/\"Ratenum\",\"mvalues\":\"7\"}}" \
  "$BASE/admin/api/document?token=demo-game&lib=PellavineDemo" || fail "the edit was refused"
[ "$(ratenum)" = 7 ] || fail "the edit is not served"
stop_demo

run_demo
[ "$(ratenum)" = 7 ] || fail "a second run undid the edit (Ratenum $(ratenum))"
[ "$(versions)" = 2 ] || fail "a second run stored $(versions) versions, not 2"
grep -q "keeping the documents" "$WORK/demo.out" || fail "the second run does not say it kept the documents"
stop_demo

run_demo --import
[ "$(ratenum)" = 3 ] || fail "--import did not load the sample again"
[ "$(versions)" = 3 ] || fail "--import should add one version"
stop_demo
echo "demo: 4 passed, 0 failed"
