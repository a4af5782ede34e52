#!/usr/bin/env bash
# CTest entry of the admin page's browser test. Exits 77 (skipped) when node,
# chromium or playwright-core is missing; `make test-deps` installs them all
# (playwright-core from the lock file), so that the test run installs nothing.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
if ! command -v node >/dev/null || [ ! -x "$CHROMIUM" ]; then
  echo "skipped: needs node and $CHROMIUM (make test-deps installs them)"
  exit 77
fi
cd "$HERE"
if [ ! -d node_modules/playwright-core ]; then
  echo "skipped: playwright-core is not installed (make test-deps installs it)"
  exit 77
fi
export CHROMIUM
exec node admin_page.test.mjs "$@"
