# The two commands of the README. Both install missing packages, configure and build first.
#   make run   - the main job
#   make test  - build everything (sanitized) and run the whole test suite
JOBS ?= $(shell nproc)
RUN_ARGS ?= play

.PHONY: run test deps build-release build-release-bench build-asan build-fuzz bench format clean

run: build-release
	./build/release/vekt $(RUN_ARGS)

test: build-asan build-fuzz
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) --timeout 120

# Every benchmark program, then one summary of the goals; fails when a goal is missed.
bench: build-release-bench
	@./scripts/bench.sh build/release

deps:
	@./scripts/setup-deps.sh

# `make run` builds only the program it runs; tests and benchmarks build under their own targets.
build-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target vekt

build-release-bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target benchmarks

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
