# The two commands of the README. Both install missing packages, configure and build first.
#   make run   - the main job
#   make test  - build everything (sanitized) and run the whole test suite
#   make soak  - the long consistency run (many seeded matches of 4 clients on a bad network)
#   make soak-faults - the soak of real processes: a relay, a backend and 30 clients on a bad network
JOBS ?= $(shell nproc)
RUN_ARGS ?= play

.PHONY: run test soak soak-faults deps build-release build-release-bench build-asan build-fuzz bench format clean

run: build-release
	./build/release/vekt $(RUN_ARGS)

test: build-asan build-fuzz
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) --timeout 120

# Every benchmark program, then one summary of the goals; fails when a goal is missed.
bench: build-release-bench
	@./scripts/bench.sh build/release

# The long run of the consistency checker: 4 clients x 100 seeded battle royales at 5 % loss and
# 100 +- 30 ms one way (tests/consistency/README.md); SOAK_ARGS adds or overrides options.
SOAK_ARGS ?=
soak: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target vekt_soak
	./build/release/tests/consistency/vekt_soak --matches 100 --jobs 4 $(SOAK_ARGS)

# The soak of real processes on loopback (scripts/soak-faults.sh): a relay, a backend and 30 `vekt join`
# clients over several rooms for 30 minutes at 5 % loss and 100 +- 30 ms one way, leaving and joining,
# beside the consistency checker; SOAK_FAULTS_ARGS adds or overrides options (--minutes 5 --clients 12).
SOAK_FAULTS_ARGS ?=
soak-faults: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target vekt vekt_soak
	./scripts/soak-faults.sh --build build/release $(SOAK_FAULTS_ARGS)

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
