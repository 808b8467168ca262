# Two entry points for a fresh machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Many tests spend their time waiting on a sound server, an X server or a
# child process rather than computing, so they run two per core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what the program needs: the program, the stand-in companion and the
# generated word data (the tests are built by `make test`).
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tessarine_program
	@./scripts/run-app $(BUILD_DIR) $(ARGS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tessarine_benchmarks
	@for b in $$(find $(BUILD_DIR)/bench -type f -name "bench_*" -perm -u+x); do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	@rm -rf $(BUILD_DIR)
