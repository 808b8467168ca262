# Two entry points for a fresh machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Many tests spend their time waiting on a sound server, an X server or a
# child process rather than computing, so they run two per core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?=
# The AddressSanitizer and UndefinedBehaviorSanitizer test build.
SANITIZER_BUILD_DIR ?= build-asan
# The clang-tidy build: file by file, without precompiled headers, so that
# its compile_commands.json names every source.
LINT_BUILD_DIR ?= build-lint
FORMAT_FILES = $(shell find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

.PHONY: all setup configure build run test sanitizer-test bench format format-check lint clean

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

# The tests of the main build, then those of the sanitizer build. The
# sanitizer build costs about as much again as the main one: on two cores the
# two together take a clean run far past CI's 30 minutes, so there `make test`
# leaves it to `make sanitizer-test`. SANITIZE_IN_TEST=yes or no decides
# otherwise.
CORES := $(shell nproc)
SANITIZE_IN_TEST ?= $(shell [ $(CORES) -ge 4 ] && echo yes || echo no)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600
ifeq ($(SANITIZE_IN_TEST),yes)
	$(sanitizer_build_and_test)
else
	@echo "make test: the sanitizer build is left out on $(CORES) cores (with it a clean run passes 30 minutes); make sanitizer-test runs it"
endif

# The libraries without windows and their tests, built again with
# AddressSanitizer and UndefinedBehaviorSanitizer in a folder of their own;
# any report fails the test. Their tests read the word data of the main build
# folder, made first (already there after `make build`).
define sanitizer_build_and_test
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target language_dictionaries
	@cmake -S . -B $(SANITIZER_BUILD_DIR) -G Ninja -DTESSARINE_SANITIZE=ON -DTESSARINE_BUILD_BENCH=OFF \
	  -DTESSARINE_SANITIZER_DICTIONARIES_DIR=$(abspath $(BUILD_DIR))/dictionaries $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZER_BUILD_DIR) -j $(JOBS) --target tessarine_sanitizer_tests
	@cd $(SANITIZER_BUILD_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -L '^sanitized$$' --no-tests=error --output-on-failure -j $(TEST_JOBS) --timeout 600
endef

sanitizer-test: configure
	$(sanitizer_build_and_test)

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tessarine_benchmarks
	@for b in $$(find $(BUILD_DIR)/bench -type f -name "bench_*" -perm -u+x); do [ -x "$$b" ] && "$$b" || exit 1; done

# clang-format 14 with the settings of .clang-format.
format:
	@clang-format -i $(FORMAT_FILES)

format-check:
	@command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/setup installs it)"; exit 1; }
	@unformatted=$$(printf '%s\n' $(FORMAT_FILES) | \
	  xargs -P $(JOBS) -n 40 clang-format --dry-run --Werror --ferror-limit=1 2>&1 | \
	  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u); \
	if [ -n "$$unformatted" ]; then \
	  echo "Not formatted as .clang-format says (make format fixes them):"; echo "$$unformatted"; exit 1; \
	fi

# clang-tidy with the checks of .clang-tidy, over src/ (their headers
# included), on a configured build folder of its own. Nothing is compiled
# there; only what the sources include from it is generated: the moc outputs,
# by each *_autogen target's own command (built as targets, they would first
# build the libraries their target links).
lint: setup
	@cmake -S . -B $(LINT_BUILD_DIR) -G Ninja -DTESSARINE_UNITY_BUILD=OFF -DTESSARINE_PRECOMPILED_HEADERS=OFF \
	  -DTESSARINE_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@for stamp in $$(ninja -C $(LINT_BUILD_DIR) -t targets all | \
	    sed -n 's|^\([^/][^:]*_autogen/timestamp\): CUSTOM_COMMAND$$|\1|p'); do \
	  (cd $(LINT_BUILD_DIR) && sh -ec "$$(ninja -t commands -s $$stamp)") >/dev/null || exit 1; \
	done
	@python3 -c 'import json, sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' \
	  $(LINT_BUILD_DIR)/compile_commands.json | grep '^$(CURDIR)/src/.*\.cpp$$' | \
	  xargs -P $(JOBS) -n 8 clang-tidy -p $(LINT_BUILD_DIR) --quiet \
	    --extra-arg=-Wno-unused-command-line-argument --extra-arg=-Wno-error

clean:
	@rm -rf $(BUILD_DIR) $(SANITIZER_BUILD_DIR) $(LINT_BUILD_DIR)
