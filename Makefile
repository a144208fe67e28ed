# The two commands of the README. Both install missing packages, configure and build first.
#   make run   - the main job
#   make test  - build everything (sanitized) and run the whole test suite
JOBS ?= $(shell nproc)
RUN_ARGS ?= play

.PHONY: run test deps build-release build-asan build-fuzz bench format clean

run: build-release
	./build/release/vekt $(RUN_ARGS)

test: build-asan build-fuzz
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) --timeout 120

bench: build-release
	@for b in build/release/bench/*/vekt_bench_*; do echo "== $$b"; $$b --benchmark_counters_tabular=true || exit 1; done

deps:
	@./scripts/setup-deps.sh

build-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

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
