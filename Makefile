# Thin wrappers over CMake. Every target first makes sure the build dependencies are installed.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/release
SAN_BUILD := build/sanitize
TSAN_BUILD := build/tsan
# ON turns every compiler warning into an error (CI builds so).
WERROR ?= OFF

.PHONY: all deps configure-release configure-sanitize build demo test test-release test-sanitize \
	test-fuzz test-tsan fuzz crashtest bench check format clean

all: build

deps:
	@scripts/install-deps

configure-release: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVRSTORE_WERROR=$(WERROR) >/dev/null

configure-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DDVRSTORE_SANITIZE=ON \
	  -DDVRSTORE_WERROR=$(WERROR) >/dev/null

build: configure-release
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the program it runs, and runs the main job on a fresh home under build/demo, then the
# recorder as a service (scripts/serve-demo) in build/demo-serve.
DEMO_HOME := $(CURDIR)/build/demo
demo: configure-release
	cmake --build $(BUILD) -j $(JOBS) --target dvrstore_cli
	rm -rf $(DEMO_HOME) $(DEMO_HOME)-serve
	$(BUILD)/tools/dvrstore/dvrstore demo --home $(DEMO_HOME)
	scripts/serve-demo $(BUILD)/tools/dvrstore/dvrstore $(DEMO_HOME)-serve

test: test-release test-sanitize test-tsan test-fuzz

test-release: configure-release
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: configure-sanitize
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The threaded tests (tests/reliability) with ThreadSanitizer: the library and one small program.
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVRSTORE_TSAN=ON \
	  -DDVRSTORE_WERROR=$(WERROR) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The fuzz targets (fuzz/), each for FUZZ_SECONDS; a finding's input is kept in fuzz/crashes/.
FUZZ_SECONDS ?= 60
fuzz: deps
	JOBS=$(JOBS) fuzz/run-fuzzers $(FUZZ_SECONDS)

# The short pass of make test: every target for 7 s.
test-fuzz: deps
	JOBS=$(JOBS) fuzz/run-fuzzers 7

# The library against its baselines: make bench [QUICK=1] [CALLGRIND=1] [ONLY=id,id]. Prints one
# table and writes bench/results.json; its own build folder, so `make test` builds none of it.
BENCH_BUILD := build/bench
bench:
	@scripts/install-deps bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVRSTORE_BENCH=ON \
	  -DBUILD_TESTING=OFF -DDVRSTORE_WERROR=$(WERROR) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target dvrstore_bench
	$(BENCH_BUILD)/bench/dvrstore_bench $(if $(QUICK),--quick) $(if $(CALLGRIND),--callgrind) \
	  $(if $(ONLY),--only $(ONLY)) --dir $(BENCH_BUILD)/work --json bench/results.json

# The checks a reviewer would otherwise make: formatting and the one-way include graph.
check: deps
	@scripts/check-format
	@scripts/check-layers

# The crash test on its own, with any number of kills: make crashtest KILLS=1000 SEED=7
# kills dvrstore record itself that often, then dvrstore serve recording four live cameras, then
# the test program recording synthetic frames through the same recorder (header writes and box
# list saves at random frames besides its own). RECORDER=tool, RECORDER=serve or RECORDER=app runs
# only one of them.
KILLS ?= 200
SEED ?= 1
RECORDER ?= tool serve app
crashtest: build
	@for recorder in $(RECORDER); do \
	  $(BUILD)/tests/crash/dvrstore_crashtest --recorder $$recorder \
	    --tool $(BUILD)/tools/dvrstore/dvrstore --kills $(KILLS) --seed $(SEED) || exit 1; \
	done

# Formats exactly the sources that check-format checks.
format:
	@scripts/check-format --fix

clean:
	rm -rf build
