#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
# Uses sudo when not root. Safe to run again: it does nothing once all are there.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libsdl2-mixer-dev libsdl2-ttf-dev fonts-dejavu-core
  libbox2d-dev libcurl4-openssl-dev libsqlite3-dev libpng-dev libjpeg62-turbo-dev libssl-dev
  nlohmann-json3-dev libcpp-httplib-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev
  libx11-dev  # the window focus test moves the focus itself
)
if [ "${PELLAVINE_TEST_DEPS:-0}" = 1 ]; then
  # Only the test suite needs these: a display server for window tests,
  # a browser for the admin page, nginx and curl for the static-export and
  # demo checks.
  PKGS+=(xvfb xauth chromium nodejs npm nginx curl)
fi

if [ "${PELLAVINE_BENCH_DEPS:-0}" = 1 ]; then
  # Load generator, the reference web server, a command timer, and a display
  # server for the window figures beside the floor program.
  PKGS+=(wrk nginx hyperfine curl time xvfb xauth)
fi

# The admin page's browser test drives Chromium through playwright-core, from
# its lock file; installed here so that the test run itself installs nothing.
install_browser_test() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/config_server/browser"
  [ "${PELLAVINE_TEST_DEPS:-0}" = 1 ] && command -v npm >/dev/null 2>&1 || return 0
  if [ -d "$dir/node_modules/playwright-core" ] && [ ! "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    return 0
  fi
  echo "Installing the browser test's packages (npm ci in tests/config_server/browser)"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
}

missing=()
for p in "${PKGS[@]}"; do
  # A Node.js installed outside Debian (bundling its own npm) conflicts with
  # Debian's nodejs and npm packages; one already on PATH is enough.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_browser_test
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
install_browser_test
