# The two everyday commands: `make run` starts Rivlane on its built-in simulated drive, `make test`
# builds and runs the whole test suite. `make bench` prints the speed tables.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SANITIZE ?= 0
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifeq ($(SANITIZE),1)
CMAKE_FLAGS += -DRIVLANE_SANITIZE=ON
endif

.PHONY: all build run test bench deps clean

all: build

deps:
	@sh tools/check-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target rivlane-sim
	./$(BUILD)/rivlane-sim $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every bench runs in a fresh temporary folder of its own (they write image files); one that misses
# its goal (a non-zero exit) is named at the end and fails the target.
bench: build
	@failed=""; \
	for b in $(abspath $(BUILD))/bench/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  dir=$$(mktemp -d "$${TMPDIR:-/tmp}/rivlane-bench-XXXXXX") || exit 1; \
	  (cd "$$dir" && "$$b"); code=$$?; \
	  rm -rf "$$dir"; \
	  [ $$code -eq 0 ] || failed="$$failed $${b##*/} (exit $$code)"; \
	done; \
	if [ -n "$$failed" ]; then echo "make bench: failed:$$failed" >&2; exit 1; fi

clean:
	rm -rf $(BUILD)
