# Thin wrapper over CMake presets. `make demo` and `make test` install what is missing,
# configure, build and run. Each target installs only what it needs (scripts/install-deps
# MODE): build, demo and install the compiler and crdforge's libraries (`build`); package
# Debian's packaging tools too (`package`); test and test-asan the whole test toolchain
# (`test`); format and check-format clang-format alone (`format`); bench and fuzz their
# own (`bench`, `fuzz`).
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
# `make install` puts bin/crdforge and share/man/man1/crdforge.1.gz under PREFIX, inside
# DESTDIR when that is set (for staging).
PREFIX ?= /usr/local
DESTDIR ?=
# ctest's own closing lines stay as they are; the summary after them names every
# skipped test and its reason.
RUN_CTEST = ctest $(CTEST_FLAGS) $(CTEST_EXCLUDE) --output-junit Testing/results.xml; status=$$?; \
	$(CURDIR)/scripts/test-summary Testing/results.xml; exit $$status

FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps build demo test test-asan install package bench bench-micro fuzz format check-format clean

all: build

deps:
	@scripts/install-deps build

# A build tree that build, demo, install or package makes leaves the tests out, so it needs
# none of their packages; `make test` turns them on, and a tree that has them keeps them.
CONFIGURE_RELEASE = cmake --preset release \
	$(if $(wildcard build/release/CMakeCache.txt),,-DBUILD_TESTING=OFF) $(CMAKE_ARGS) >/dev/null

build: deps
	@$(CONFIGURE_RELEASE)
	@cmake --build build/release -j $(JOBS)

demo: build
	@scripts/demo build/release/crdforge

test:
	@scripts/install-deps test
	@cmake --preset release -DBUILD_TESTING=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build build/release -j $(JOBS)
	@cd build/release && $(RUN_CTEST)

# The judge's own Go test, the parity test and the CEL differential test run only Go,
# node, python and the external validators: nothing there for the sanitizers to see.
test-asan: CTEST_EXCLUDE = -LE '^(judge|parity|differential)$$'
test-asan:
	@scripts/install-deps test
	@cmake --preset asan $(CMAKE_ARGS) >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 $(RUN_CTEST)

install: build
	@DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# The Debian package: build/release/crdforge_VERSION_ARCH.deb.
package: build
	@scripts/install-deps package
	@cmake --build build/release --target package

bench:
	@scripts/install-deps bench
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@bench/run build/bench

# The in-memory stages alone (Google Benchmark): reading, conversion, JSON writing.
bench-micro:
	@scripts/install-deps bench
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@build/bench/bench/yaml_bench && build/bench/bench/json_bench

# By hand only: every fuzz target (or those in FUZZ_TARGETS) for FUZZ_SECONDS seconds,
# with FUZZ_JOBS workers each.
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_TARGETS="$(FUZZ_TARGETS)" scripts/fuzz

# Rewrites the C++ files by .clang-format; check-format only lists those it would change.
format:
	@scripts/install-deps format
	@scripts/check-format --fix

check-format:
	@scripts/install-deps format
	@scripts/check-format

clean:
	rm -rf build
