#!/usr/bin/env bash
# The admin page opening a document of 34,000 rows, in headless Chromium
# (admin_open.mjs). Skipped, not failed, without node, chromium or the browser
# test's packages (`make test-deps` installs them), so that `make bench` runs
# the other benchmarks.
#
#   admin_open.sh SERVER_BINARY
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
if ! command -v node >/dev/null || [ ! -x "$CHROMIUM" ] ||
   [ ! -d "$HERE/../../tests/config_server/browser/node_modules/playwright-core" ]; then
  echo "admin_open: skipped, needs node, $CHROMIUM and playwright-core (make test-deps)"
  exit 0
fi
CHROMIUM=$CHROMIUM exec node "$HERE/admin_open.mjs" "${1:?usage: admin_open.sh SERVER_BINARY}"
