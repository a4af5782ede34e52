#!/usr/bin/env bash
# CTest entry of the admin page's browser test. Exits 77 (skipped) when node
# or chromium is missing; installs playwright-core from the lock file first
# when node_modules is absent.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
if ! command -v node >/dev/null || ! command -v npm >/dev/null || [ ! -x "$CHROMIUM" ]; then
  echo "skipped: needs node, npm and $CHROMIUM"
  exit 77
fi
cd "$HERE"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
export CHROMIUM
exec node admin_page.test.mjs "$@"
