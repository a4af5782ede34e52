#!/usr/bin/env bash
# bench_side_by_side against a "game" and a "server" that do nothing and exit
# 0: no figure of the game may be printed; each must be named as not
# measured, and the run must fail.
#   bench/perf/unmeasured_test.sh BENCH_SIDE_BY_SIDE BENCH_FLOOR CONFIG_DIR
set -uo pipefail
groups=startup,headless
command -v Xvfb >/dev/null && groups=$groups,window,session  # the window figures need a display server
out=$("$1" --game /bin/true --server /bin/true --floor "$2" --samples "$3" --only "$groups" --quick --rounds 1 2>&1)
rc=$?
printf '%s\n' "$out"
fail() { echo "unmeasured_test: $1" >&2; exit 1; }
[ "$rc" = 1 ] || fail "exit status $rc, not 1"
grep -q '^Not measured (the run fails):' <<<"$out" || fail "no list of figures not measured"
grep -q '^  headless Play drawn.*: the wheel never turned' <<<"$out" || fail "the headless figure is not named"
grep -q '^  process start to first Menu frame.*: the trace is empty' <<<"$out" || fail "the start-up figure is not named"
if [[ $groups == *window* ]]; then
  grep -q '^  window CPU per frame in Play, 518x922 (ms): the game showed no window' <<<"$out" ||
    fail "the window figure is not named"
  grep -q '^  slowest frame interval.*: the game showed no window' <<<"$out" || fail "the session is not named"
fi
if grep -q '^| ' <<<"$out"; then fail "a table was printed"; fi
echo "unmeasured_test: ok"
