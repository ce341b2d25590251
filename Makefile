# Two commands do everything: `make run` and `make test` (see README.md).
# `make test` uses the sanitized build in $(BUILD); `make run` a release build of its own in
# $(RUN_BUILD), without sanitizers or tests (a fraction of the memory, no sanitizer reports).
BUILD      ?= build
RUN_BUILD  ?= build-release
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: setup configure build release run test fuzz bench clean

setup:
	@scripts/setup

# The front end is built first: the desktop programs embed web/dist as it stands at configure time.
configure: setup
	@scripts/build-web
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVALE_SANITIZE=ON $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

release: setup
	@scripts/build-web
	@cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_SANITIZE=OFF -DLUMIVALE_TESTS=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS)

run: release
	@LUMIVALE_RUN_BUILD=$(RUN_BUILD) scripts/run

# Every stage (set-up, builds, tests) with its time: see scripts/test.
test:
	@BUILD=$(BUILD) JOBS=$(JOBS) CMAKE_ARGS="$(CMAKE_ARGS)" scripts/test

fuzz: setup
	@scripts/fuzz

bench: setup
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_SANITIZE=OFF -DLUMIVALE_TESTS=OFF -DLUMIVALE_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench

clean:
	rm -rf $(BUILD) $(RUN_BUILD) build-bench build-fuzz
