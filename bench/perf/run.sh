#!/usr/bin/env bash
# The game beside the floor program, side by side in one run, then the
# slowest frames of a game (scene switches included).
#
#   bench/perf/run.sh [build dir] [options for bench_side_by_side]
#
# The floor program is built from $PELLAVINE_FLOOR (default: the shared perf
# folder beside the repository, ../shared/perf) into build/floor; without it
# the floor's column stays empty. Window figures use $DISPLAY, else an Xvfb
# of their own (1920 x 1080, stopped at the end); without either they are
# skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
shift || true
floor_src=${PELLAVINE_FLOOR:-$root/../shared/perf}
floor_out=$root/build/floor
floor=$floor_out/floor
if [ -f "$floor_src/floor.cpp" ]; then
  mkdir -p "$floor_out"
  make -s -C "$floor_out" -f "$(cd "$floor_src" && pwd)/Makefile" VPATH="$(cd "$floor_src" && pwd)" floor t0exec
else
  echo "no floor program source at $floor_src (set PELLAVINE_FLOOR): the floor's column stays empty" >&2
fi

xvfb_pid=""
cleanup() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  # Xvfb picks a free display number itself and writes it to the pipe.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 10 display <"$fifo" || display=""
  rm -f "$fifo"
  if [ -n "$display" ]; then export DISPLAY=":$display"; else echo "Xvfb did not start: window figures skipped" >&2; fi
fi

"$build/bench/perf/bench_side_by_side" "$build/pellavine" "$floor" "$@"
"$build/bench/perf/bench_frame_times"
