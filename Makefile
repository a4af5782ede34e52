# Two entry points: `make play` runs the game, `make test` builds and runs every test.
# Both install what they need first (Debian packages via apt-get).
BUILD_TYPE ?= release
JOBS ?= $(shell nproc)

.PHONY: play test deps test-deps build build-debug asan bench clean

deps:
	@tools/install-deps.sh

test-deps:
	@PELLAVINE_TEST_DEPS=1 tools/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

play: build
	./build/release/pellavine $(ARGS)

build-debug: test-deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

test: build-debug
	ctest --preset debug -j $(JOBS)

asan: test-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

bench: build
	cmake --build --preset release --target benchmarks -j $(JOBS)

clean:
	rm -rf build
