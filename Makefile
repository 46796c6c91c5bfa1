# Front door of the build. `make test` and `make demo` work on a fresh machine: they install the
# Debian packages they need first.
JOBS  ?= $(shell nproc)
BUILD ?= build
ASAN  ?= build-asan
CMAKE_FLAGS ?=
# Whole-tree builds compile sources in batches (see QUEN_UNITY); UNITY=OFF for a tree you edit in.
UNITY ?= ON

.PHONY: all deps build test test-release test-asan demo golden tour bench fuzz api clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEN_UNITY=$(UNITY) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-asan

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The sanitizer tree: -Og keeps every line and most variables for the reports, compiles faster than
# -O0 under the sanitizers' instrumentation, and runs the tests faster.
$(ASAN)/build.ninja: | deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -Og" "-DCMAKE_C_FLAGS_DEBUG=-g1 -Og" \
	  -DQUEN_SANITIZE=ON -DQUEN_BENCH=OFF -DQUEN_UNITY=$(UNITY) $(CMAKE_FLAGS)

test-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/quen demo

# Rewrites the golden pictures of tests/golden/ from the frames the tests draw now (after a
# deliberate change to drawing; look at the pictures before committing them).
golden: build
	QUEN_UPDATE_GOLDEN=1 ctest --test-dir $(BUILD) -R '^test_(render|demo_shots|ui_widgets|particles|spine_ui|ads)$$' --output-on-failure

# The bridge at work on a plain script.
tour: build
	$(BUILD)/quen exec examples/hello_bridge.lua --data $(BUILD)/tour-data -- $${USER:-you}

# The script reference in docs/, made from the type declarations (a test checks it is current).
api: build
	$(BUILD)/quen api --markdown docs/script-api.md

bench: build
	cmake --build $(BUILD) --target bench_all -j $(JOBS)
	@for b in $$(find $(BUILD)/bench -maxdepth 3 -type f -name 'bench_*' -perm -u+x | sort); do \
	  echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUEN_FUZZ=ON -DQUEN_SANITIZE=ON -DQUEN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN) build-fuzz
