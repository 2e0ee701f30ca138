# Thin wrapper over CMake presets. `make demo` and `make test` install what is missing,
# configure, build and run.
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
	@scripts/install-deps

build: deps
	@cmake --preset release $(CMAKE_ARGS) >/dev/null
	@cmake --build build/release -j $(JOBS)

demo: build
	@scripts/demo build/release/crdforge

test: build
	@cd build/release && $(RUN_CTEST)

# The judge's own Go test, the parity test and the CEL differential test run only Go,
# node, python and the external validators: nothing there for the sanitizers to see.
test-asan: CTEST_EXCLUDE = -LE '^(judge|parity|differential)$$'
test-asan: deps
	@cmake --preset asan $(CMAKE_ARGS) >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 $(RUN_CTEST)

install: build
	@DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# The Debian package: build/release/crdforge_VERSION_ARCH.deb.
package: build
	@cmake --build build/release --target package

bench: deps
	@CRDFORGE_BENCH_DEPS=1 scripts/install-deps
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@bench/run build/bench

# The in-memory stages alone (Google Benchmark): reading, conversion, JSON writing.
bench-micro: deps
	@CRDFORGE_BENCH_DEPS=1 scripts/install-deps
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@build/bench/bench/yaml_bench && build/bench/bench/json_bench

# By hand only: every fuzz target (or those in FUZZ_TARGETS) for FUZZ_SECONDS seconds,
# with FUZZ_JOBS workers each.
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_TARGETS="$(FUZZ_TARGETS)" scripts/fuzz

# Rewrites the C++ files by .clang-format; check-format only lists those it would change.
format: deps
	@scripts/check-format --fix

check-format: deps
	@scripts/check-format

clean:
	rm -rf build
