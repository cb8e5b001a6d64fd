# Ostrel: `make run` starts the local stand-in service and the app against it; `make test` builds
# and runs every test. Both install missing Debian packages first.
BUILD ?= build
BUILD_TYPE ?= Debug
BENCH_BUILD ?= build-release

.PHONY: all deps configure build run test bench build-cost clean

all: build

deps:
	@bash scripts/deps.sh

# Configured once per build folder and type; after that Ninja configures again by itself when a
# CMake file changes.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || ! grep -qx 'CMAKE_BUILD_TYPE:STRING=$(BUILD_TYPE)' $(BUILD)/CMakeCache.txt; then \
		cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null; fi

build: configure
	@cmake --build $(BUILD)

run: build
	@bash scripts/run.sh $(BUILD)

# The benchmark programs are compiled too (not run), so a change that breaks one fails here.
test: build
	@cmake --build $(BUILD) --target benchmarks
	@bash scripts/test.sh $(BUILD)

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_BUILD) --target benchmarks
	@bash scripts/bench.sh $(BENCH_BUILD)

# Cold Debug build cost on two cores, no compiler cache (figures in bench/README.md).
build-cost: deps
	@bash scripts/build-cost.sh 0,1

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
