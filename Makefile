# The two commands of the README: `make run` and `make test`. Both set up what is missing first.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
APP := $(BUILD_DIR)/apps/desktop/nolvane

.PHONY: setup build test run bench clean

setup:
	@scripts/setup

# The benchmarks are built with everything else, so that a change that breaks them shows in
# `make test` rather than in the next `make bench`.
build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@scripts/with-services ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: build
	@exec $(APP)

bench: build
	@scripts/with-services cmake --build $(BUILD_DIR) --target run-benchmarks

clean:
	rm -rf $(BUILD_DIR)
