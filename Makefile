# Two commands do everything: `make run` and `make test` (see README.md).
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: setup configure build run test fuzz bench clean

setup:
	@scripts/setup

# The front end is built first: the desktop programs embed web/dist as it stands at configure time.
configure: setup
	@scripts/build-web
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVALE_SANITIZE=ON $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run

test: build
	@scripts/test

fuzz: setup
	@scripts/fuzz

bench: setup
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_SANITIZE=OFF -DLUMIVALE_TESTS=OFF -DLUMIVALE_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench

clean:
	rm -rf $(BUILD) build-bench build-fuzz
