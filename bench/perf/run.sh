#!/usr/bin/env bash
# The game beside the floor program, side by side in one run: the goals table
# and the other figures (bench_side_by_side), then the slowest frames of a
# game headless (bench_frame_times, for this checkout's build only).
#
#   bench/perf/run.sh [GAME_BUILD] [--goals-only] [--only GROUPS] [--rounds N] [--quick]
#
# GAME_BUILD holds the game and the configuration server to measure (default
# build/release), so another checkout's build can be measured the same way:
#   bench/perf/run.sh ../base/build/release --goals-only
# The measuring programs (bench_side_by_side, bench_floor) come from this
# checkout's build, $PELLAVINE_BENCH_TOOLS (default build/release):
#   cmake --build --preset release --target bench_side_by_side bench_floor
# Window figures run under X servers of their own (Xvfb, one per window
# size), the served session against a configuration server of its own; no
# run uses a server it did not start. Exit status 1 when any figure could not
# be measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/release
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
build=$(cd "$build" && pwd)
tools=$(cd "${PELLAVINE_BENCH_TOOLS:-$root/build/release}" && pwd)
for p in "$tools/bench/perf/bench_side_by_side" "$tools/bench/floor/bench_floor" "$build/pellavine" \
         "$build/src/config_server/pellavine-config-server"; do
  [ -x "$p" ] || { echo "run.sh: $p is missing (build it first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "run.sh: Xvfb is missing (make bench-deps installs it)" >&2; exit 1; }

"$tools/bench/perf/bench_side_by_side" --game "$build/pellavine" \
  --server "$build/src/config_server/pellavine-config-server" --floor "$tools/bench/floor/bench_floor" \
  --samples "$root/config" "$@"

# The in-process frame times are built from this checkout's sources: run them for its own build only.
case " $* " in *" --goals-only "* | *" --only "*) exit 0 ;; esac
if [ "$build" = "$tools" ]; then "$tools/bench/perf/bench_frame_times"; fi
