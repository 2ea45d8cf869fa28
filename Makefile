# Wraps CMake. `make run` and `make test` install what is missing, build, then run.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# A private X server for the window tests; -noreset keeps it from dropping clients that
# connect while it would otherwise reset after its last client left. Runs at once look for a
# free display from different numbers (XVFB_FROM).
XVFB_FROM ?= 99
XVFB = xvfb-run -a -n $(XVFB_FROM) -s "-screen 0 1280x1024x24 -noreset"

TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# Sanitizer settings: any finding fails the run; the toolkit's process-long allocations are
# not leaks of ours. LeakSanitizer (clang 14) misreads the dynamic TLS of the modules that
# libvips loads under Debian 12's glibc, and its tracer then crashes at exit now and then; it
# leaves those modules' dynamic TLS unscanned instead.
SANITIZE_ENV := ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# ThreadSanitizer: any race fails the run, with the suppressions of GLib's and GTK's own.
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:detect_deadlocks=0:suppressions=$(CURDIR)/tests/tsan.supp
# The tests of the threaded code: the commands and their worker threads, the sealed walk, the
# commit of two files, the PNG encoder, and the windows' in-process tests.
TSAN_TESTS := io_test png_encoder_test commands_test sealed_test app_test

# Ninja builds the units of different libraries at once, which halves the first build. A build
# folder that another generator made is configured afresh.
GENERATOR := Ninja
fresh_if_other_generator = @if [ -f $(1)/CMakeCache.txt ] && \
	! grep -qx 'CMAKE_GENERATOR:INTERNAL=$(GENERATOR)' $(1)/CMakeCache.txt; then \
	rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; fi
CONFIGURE = cmake -G $(GENERATOR) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_INSTALL_PREFIX=$(PREFIX)

.PHONY: deps build build-tests run test test-sanitize test-tsan test-valgrind fuzz bench fresh-check install uninstall package pot clean

deps:
	bash scripts/install-deps run

# The two programs and what they load, without the tests.
build:
	$(call fresh_if_other_generator,$(BUILD_DIR))
	$(CONFIGURE) -DBUILD_TESTING=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quorlix quorlix-cli quorlix_vips man_pages changelog \
	  translations

run:
	bash scripts/install-deps run
	$(MAKE) build
	./$(BUILD_DIR)/quorlix

test: build-tests
	$(XVFB) ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Everything, the tests included, without running them.
build-tests:
	bash scripts/install-deps test
	$(call fresh_if_other_generator,$(BUILD_DIR))
	$(CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

test-sanitize:
	bash scripts/install-deps sanitize
	$(call fresh_if_other_generator,$(SANITIZE_DIR))
	CC=clang CXX=clang++ cmake -G $(GENERATOR) -S . -B $(SANITIZE_DIR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIX_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZE_ENV) $(XVFB) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

test-tsan:
	bash scripts/install-deps sanitize
	$(call fresh_if_other_generator,$(TSAN_DIR))
	CC=clang CXX=clang++ cmake -G $(GENERATOR) -S . -B $(TSAN_DIR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIX_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	$(TSAN_ENV) $(XVFB) ctest --test-dir $(TSAN_DIR) -L threads --output-on-failure -j $(JOBS)

# The windows' in-process tests under valgrind, which sees what AddressSanitizer cannot (an
# unlock in freed memory); known faults of the dynamic loader are suppressed.
test-valgrind: build-tests
	$(XVFB) valgrind --error-exitcode=99 --leak-check=no -q \
	  --suppressions=$(CURDIR)/tests/valgrind.supp $(BUILD_DIR)/app/app_test

fuzz:
	bash scripts/install-deps sanitize
	$(call fresh_if_other_generator,$(FUZZ_DIR))
	CC=clang CXX=clang++ cmake -G $(GENERATOR) -S . -B $(FUZZ_DIR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIX_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

# The catalogues' template, po/quorlix.pot, made again from the texts marked in the sources, and
# merged into each language's po/LANG.po, whose new entries then await their translation.
pot:
	bash scripts/install-deps run
	bash scripts/translations update

# The Quick start on a fresh minimal Debian 12 (as root): make run, then make test in root's
# home and again under umask 077 in a 0700 folder.
fresh-check:
	bash scripts/fresh-check

bench:
	bash scripts/install-deps bench
	$(call fresh_if_other_generator,$(BUILD_DIR))
	$(CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	bash bench/run-benchmarks $(BUILD_DIR)
	bash bench/startup-time $(BUILD_DIR)

# Installs under PREFIX (default /usr/local), below DESTDIR if it is set; uses sudo when the
# folder is not writable. make uninstall removes what the last install put in place.
install: build
	@if [ -w "$(DESTDIR)$(PREFIX)" ] || [ -n "$(DESTDIR)" ] || [ "$$(id -u)" -eq 0 ]; then \
	  DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX); \
	else \
	  sudo DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX); \
	fi

uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "nothing was installed from $(BUILD_DIR)"; exit 1; }
	@if [ -n "$(DESTDIR)" ] || [ "$$(id -u)" -eq 0 ] || [ -w "$(PREFIX)" ]; then \
	  sed 's|^|$(DESTDIR)|' $(BUILD_DIR)/install_manifest.txt | xargs -d '\n' rm -fv; \
	else \
	  sed 's|^|$(DESTDIR)|' $(BUILD_DIR)/install_manifest.txt | sudo xargs -d '\n' rm -fv; \
	fi

package:
	bash scripts/install-deps test
	$(MAKE) build
	cmake --build $(BUILD_DIR) --target package

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
