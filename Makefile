# Wraps CMake. `make run` and `make test` install what is missing, build, then run.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
# A private X server for the window tests; -noreset keeps it from dropping clients that
# connect while it would otherwise reset after its last client left.
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"

FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# Sanitizer settings: any finding fails the run; the toolkit's process-long allocations are
# not leaks of ours.
SANITIZE_ENV := ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: deps build run test test-sanitize fuzz bench clean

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

test-sanitize:
	$(MAKE) deps
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIX_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZE_ENV) $(XVFB) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

fuzz:
	$(MAKE) deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIX_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

bench:
	bash scripts/install-deps --bench
	$(MAKE) build
	bash bench/run-benchmarks $(BUILD_DIR)
	bash bench/startup-time $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
