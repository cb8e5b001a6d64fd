# Ostrel: `make run` starts the local stand-in service and the app against it; `make test` builds
# and runs every test. Both install missing Debian packages first.
BUILD ?= build
BUILD_TYPE ?= Debug
BENCH_BUILD ?= build-release

.PHONY: all deps configure build run test bench build-cost clean

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD)

run: build
	@bash scripts/run.sh $(BUILD)

test: build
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
