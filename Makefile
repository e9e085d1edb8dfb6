# Thin wrappers over CMake. Every target first makes sure the build dependencies are installed.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/release
SAN_BUILD := build/sanitize

.PHONY: all deps build demo test test-release test-sanitize crashtest format clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(SAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DDVRSTORE_SANITIZE=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/examples/box_demo

test: test-release test-sanitize

test-release: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The crash test on its own, with any number of kills: make crashtest KILLS=1000 SEED=7
KILLS ?= 200
SEED ?= 1
crashtest: build
	$(BUILD)/tests/crash/dvrstore_crashtest --kills $(KILLS) --seed $(SEED)

format:
	find src tests examples -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
