# Two entry points: `make play` runs the game, `make test` builds and runs every test.
# Both install what they need first (Debian packages via apt-get).
BUILD_TYPE ?= release
JOBS ?= $(shell nproc)

.PHONY: play test deps test-deps bench-deps build build-debug asan tsan bench bench-goals soak clean

deps:
	@tools/install-deps.sh

test-deps:
	@PELLAVINE_TEST_DEPS=1 tools/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The game with a local configuration server serving the sample settings of
# config/ (started unless one already listens; stopped when the game ends).
play: build
	tools/play.sh build/release $(ARGS)

build-debug: test-deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

test: build-debug
	ctest --preset debug -j $(JOBS)

asan: test-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	$(MAKE) tsan

# The tests where threads meet (the phone's UI thread, the log, the task service), under the
# thread sanitizer; the preset builds only what they need.
tsan: test-deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench-deps:
	@PELLAVINE_BENCH_DEPS=1 tools/install-deps.sh

# Benchmarks: one frame of the loop and of "Play", the phone (the JVM's start,
# a toast request, a frame with three banners), a game-over frame with the
# player store locked by another process, start-up to the first drawn frame,
# start-up to the first "Menu" frame with the settings served and offline,
# 5-minute sessions of the built-in player alone and twelve at once, a
# settings preview (3 kinds x 4 sessions, under 10 s; also as the admin page
# asks for it), the game beside the floor program (bench/perf/run.sh: the
# goals table, then window frame CPU per state, fps, start-up, peak memory),
# the slowest frames of a game, the heap settings against the game without
# them, and the configuration server under wrk beside nginx. No run uses a
# server it did not start; a figure that could not be measured fails the run.
bench: bench-deps build
	cmake --build --preset release --target bench_frame bench_play bench_phone bench_store bench_side_by_side bench_floor bench_frame_times bench_heap -j $(JOBS)
	build/release/bench/platform/bench_frame
	build/release/bench/platform/bench_phone
	build/release/bench/gameplay/bench_play
	build/release/bench/gameplay/bench_store
	bench/platform/startup.sh build/release/pellavine
	bench/remote_config/startup_menu.sh build/release/pellavine build/release/src/config_server/pellavine-config-server config
	bench/gameplay/sessions.sh build/release/pellavine build/release/src/config_server/pellavine-config-server config
	bench/config_server/preview.sh build/release/pellavine build/release/src/config_server/pellavine-config-server config
	bench/perf/run.sh build/release
	build/release/bench/platform/bench_heap build/release/pellavine build/release/bench/platform/libbench_heap_undo.so
	cmake --build --preset release --target config_server_bench

# Only the goals table of the game beside the floor program, for the build in
# BENCH_BUILD (default build/release; e.g. another checkout's release build);
# ARGS passes options (--rounds N, --quick, --only window,session,startup,headless).
BENCH_BUILD ?= build/release
bench-goals: bench-deps build
	cmake --build --preset release --target bench_side_by_side bench_floor -j $(JOBS)
	bench/perf/run.sh $(BENCH_BUILD) --goals-only $(ARGS)

# The built-in player for 1,000,000 frames, on the release and sanitizer builds.
soak: build asan
	bench/gameplay/soak.sh build/release/pellavine
	bench/gameplay/soak.sh build/asan/pellavine
	cmake --build --preset release --target bench_ad_soak -j $(JOBS)
	bench/ads/soak.sh build/release

clean:
	rm -rf build
