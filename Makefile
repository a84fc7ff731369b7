# Top-level entry points. `make demo` and `make test` install what they need, build every
# flavour and then run the demonstration or every test; `make dist` builds the
# deliverables into dist/.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FLAVOURS := native32 native64 win32 win64

.PHONY: all deps configure build dist demo test clean $(addprefix build-,$(FLAVOURS))

all: build

deps:
	@bash tools/install-deps.sh

build/%/CMakeCache.txt: | deps
	cmake --preset $* >/dev/null

$(addprefix build-,$(FLAVOURS)): build-%: build/%/CMakeCache.txt
	cmake --build build/$* -j $(JOBS)

build: deps $(addprefix build-,$(FLAVOURS))

# The deliverables and what dist/sim/ carries, without the tests.
DIST_TARGETS_win32 := itembridge_dist hwio_sim_dist itemhost_dll_dist boardctl_dist flashkit_dist
DIST_TARGETS_win64 := setupmap_efi_dist hwio_sim_dist flashkit_dist

dist: build/win32/CMakeCache.txt build/win64/CMakeCache.txt
	cmake build/win32 >/dev/null && cmake build/win64 >/dev/null
	cmake --build build/win32 -j $(JOBS) --target $(DIST_TARGETS_win32)
	cmake --build build/win64 -j $(JOBS) --target $(DIST_TARGETS_win64)
	@ls -l dist dist/sim dist/sim64

demo: build
	bash tools/demo.sh

test: build
	@set -e; for f in $(FLAVOURS); do \
	  echo "== tests: $$f"; \
	  ctest --test-dir build/$$f --output-on-failure -j $(JOBS) --timeout 600; \
	done

clean:
	rm -rf build dist
