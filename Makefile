# The two commands of the README: `make run` and `make test`. Both set up what is missing first.

BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
APP := $(BUILD_DIR)/apps/desktop/nolvane

.PHONY: setup build test run bench clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@scripts/with-services ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: build
	@exec $(APP)

bench: setup
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@scripts/with-services cmake --build $(BENCH_DIR) --target run-benchmarks

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
