# Wraps CMake. `make run` and `make test` install what is missing, build, then run.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
# A private X server for the window tests; -noreset keeps it from dropping clients that
# connect while it would otherwise reset after its last client left.
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"

.PHONY: deps build run test bench clean

deps:
	bash scripts/install-deps

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

run:
	$(MAKE) deps
	$(MAKE) build
	./$(BUILD_DIR)/quorlix

test:
	$(MAKE) deps
	$(MAKE) build
	$(XVFB) ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench:
	bash scripts/install-deps --bench
	$(MAKE) build
	bash bench/run-benchmarks $(BUILD_DIR)
	bash bench/startup-time $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
