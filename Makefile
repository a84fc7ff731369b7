# Top-level entry points. `make test` installs what is missing, builds every flavour and
# runs every test; `make demo` builds everything quietly (every flavour and the release
# boardctl) and runs the demonstration; `make dist` builds the deliverables into dist/.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FLAVOURS := native32 native64 win32 win64
# The host tools (the layout generator), built once for every flavour.
HOST := build/host
LAYOUTGEN := $(CURDIR)/$(HOST)/layoutgen

.PHONY: all deps host build dist demo test bench fuzz clean $(addprefix build-,$(FLAVOURS) release) $(addprefix test-,$(FLAVOURS) release)

all: build

deps:
	@bash tools/install-deps.sh

# Inside `make build`/`make test` all builds share one pool of $(JOBS) jobs (make's job
# server); on their own, they run $(JOBS) jobs.
CMAKE_JOBS = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS))

# A failed configure leaves no cache behind, so that the next run configures again.
$(HOST)/CMakeCache.txt: | deps
	@cmake -S tools/layoutgen -B $(HOST) >/dev/null || { rm -f $@; exit 1; }

host: $(HOST)/CMakeCache.txt
	+@cmake --build $(HOST) $(CMAKE_JOBS) >/dev/null

# A flavour is configured while the host tools build (it needs only their build tree);
# it builds after them.
build/%/CMakeCache.txt: | $(HOST)/CMakeCache.txt
	cmake --preset $* -DBK_LAYOUTGEN=$(LAYOUTGEN) >/dev/null || { rm -f $@; exit 1; }

$(addprefix build-,$(FLAVOURS) release): build-%: build/%/CMakeCache.txt host
	+cmake --build build/$* $(CMAKE_JOBS)

build: host
	@$(MAKE) --no-print-directory -j $(JOBS) $(addprefix build-,$(FLAVOURS))

# The deliverables and what dist/sim/ carries, without the tests.
DIST_TARGETS_win32 := itembridge_dist hwio_sim_dist itemhost_dll_dist boardctl_dist flashkit_dist hwio_record_dist record_folder
DIST_TARGETS_win64 := setupmap_efi_dist hwio_sim_dist flashkit_dist

dist: build/win32/CMakeCache.txt build/win64/CMakeCache.txt host
	cmake build/win32 >/dev/null && cmake build/win64 >/dev/null
	cmake --build build/win32 -j $(JOBS) --target $(DIST_TARGETS_win32)
	cmake --build build/win64 -j $(JOBS) --target $(DIST_TARGETS_win64)
	@ls -l dist dist/sim dist/sim64

# The demonstration on the release boardctl, after building everything; the build's
# output goes to a log that is shown only when the build fails.
DEMO_LOG := build/demo-build.log
demo: deps
	@mkdir -p build; echo "building everything (log: $(DEMO_LOG))"
	@$(MAKE) --no-print-directory -j $(JOBS) build build-release >$(DEMO_LOG) 2>&1 || { \
	  tail -n 40 $(DEMO_LOG); echo; echo "make demo: the build failed, see $(DEMO_LOG)"; exit 1; }
	@bash tools/demo.sh

# Builds every flavour side by side (-k: a failure does not stop the others) and runs the
# tests of each flavour as soon as it is built; every failure is listed at the end and
# makes the exit status non-zero. `make test-X` builds and tests one flavour.
# The release boardctl that `make demo` runs is built and toured too (a warning that only
# GCC at -O2 gives would otherwise first show in the demo).
test: deps
	@rm -f $(foreach f,$(FLAVOURS) release,build/$f/ctest.rc)
	@$(MAKE) --no-print-directory -k -O -j $(JOBS) $(addprefix test-,$(FLAVOURS) release) || true; \
	failed=(); \
	if [ ! -f build/release/ctest.rc ]; then failed+=("release: build failed"); \
	elif [ "$$(cat build/release/ctest.rc)" != 0 ]; then failed+=("release: the demo tour failed"); fi; \
	for f in $(FLAVOURS); do \
	  if [ ! -f build/$$f/ctest.rc ]; then failed+=("$$f: build failed"); \
	  elif [ "$$(cat build/$$f/ctest.rc)" != 0 ]; then \
	    failed+=("$$f: $$(cut -d: -f2- build/$$f/Testing/Temporary/LastTestsFailed.log 2>/dev/null | paste -sd' ')"); \
	  fi; \
	done; \
	if [ $${#failed[@]} -ne 0 ]; then \
	  echo; echo "== FAILED"; printf '  %s\n' "$${failed[@]}"; exit 1; \
	fi; \
	echo; echo "== all flavours passed"

test-release: build-release
	@echo "== tests: release (the demo tour)"; rc=0; \
	bash tests/boardctl/demo_test.sh $(CURDIR)/build/release/tools/boardctl/boardctl tools/demo.sh || rc=$$?; \
	echo $$rc >build/release/ctest.rc; exit $$rc

$(addprefix test-,$(FLAVOURS)): test-%: build-%
	@echo "== tests: $*"; rc=0; \
	ctest --test-dir build/$* --output-on-failure -j $(JOBS) --timeout 600 || rc=$$?; \
	echo $$rc >build/$*/ctest.rc; exit $$rc


# The plug-in and update-library benchmarks on the simulated board, as the code ships:
# 32-bit, -O2, no sanitizers (the release flavour).
bench: build/release/CMakeCache.txt host
	@cmake build/release >/dev/null
	+cmake --build build/release --target plugin_bench flash_bench $(CMAKE_JOBS) >/dev/null
	build/release/bench/plugin_bench
	build/release/bench/flash_bench --benchmark_counters_tabular=true
	+cmake --build build/release --target boardctl $(CMAKE_JOBS) >/dev/null
	bash bench/boardctl_after_update.sh build/release/tools/boardctl/boardctl

clean:
	rm -rf build dist

# Long fuzz runs on one core (figures in the README): a million inputs of the capsule
# target (the update library; its inputs that run a whole update pass cost 30-50 times
# the others, and the fuzzer weighs an input's share of the mutations by its run time),
# then the parser of capsule info and the state file reader,
# then a million inputs of the items' target (the plug-in, native32; ITEM_FUZZ_RUNS
# changes the count; the test command runs 20000).
FUZZ_BIN := build/native64
FUZZ_RUN := ASAN_OPTIONS=detect_leaks=0
ITEM_FUZZ_RUNS ?= 1000000
fuzz: build/native64/CMakeCache.txt build/native32/CMakeCache.txt host
	+cmake --build $(FUZZ_BIN) $(CMAKE_JOBS) --target capsule_fuzz capsule_info_fuzz state_fuzz
	@mkdir -p build/fuzz/capsule build/fuzz/info build/fuzz/state
	$(FUZZ_RUN) $(FUZZ_BIN)/tests/flashkit/fuzz/capsule_fuzz -runs=1000000 -seed=1 -max_len=512 \
	  -entropic_scale_per_exec_time=1 -dict=tests/flashkit/fuzz/capsule.dict -print_final_stats=1 build/fuzz/capsule
	$(FUZZ_RUN) $(FUZZ_BIN)/tests/flashkit/fuzz/capsule_info_fuzz -runs=20000 -seed=1 -max_len=256 \
	  -dict=tests/flashkit/fuzz/capsule.dict -print_final_stats=1 build/fuzz/info
	$(FUZZ_RUN) $(FUZZ_BIN)/sim/state_fuzz -runs=20000 -seed=1 -max_len=1024 \
	  -dict=tests/sim/fuzz/state.dict -print_final_stats=1 build/fuzz/state
	+cmake --build build/native32 $(CMAKE_JOBS) --target item_fuzz
	set -o pipefail; cd build/native32/tests/itemfuzz && $(FUZZ_RUN) ./item_fuzz -runs=$(ITEM_FUZZ_RUNS) -seed=1 \
	  -max_len=256 -print_final_stats=1 2>&1 | grep -v '^#[0-9]*[[:space:]]*\(NEW\|REDUCE\|pulse\)'
