# Thin wrapper over CMake presets. `make demo` and `make test` install what is missing,
# configure, build and run.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps build demo test test-asan bench format check-format clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset release $(CMAKE_ARGS) >/dev/null
	@cmake --build build/release -j $(JOBS)

demo: build
	@scripts/demo build/release/crdforge

test: build
	@cd build/release && ctest $(CTEST_FLAGS)

test-asan: deps
	@cmake --preset asan $(CMAKE_ARGS) >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 ctest $(CTEST_FLAGS)

bench: deps
	@CRDFORGE_BENCH_DEPS=1 scripts/install-deps
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@bench/run build/bench

# Rewrites the C++ files by .clang-format; check-format only lists those it would change.
format: deps
	@scripts/check-format --fix

check-format: deps
	@scripts/check-format

clean:
	rm -rf build
