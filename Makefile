# One entry point for both builds: the native one (builder, portable tests,
# benchmarks) and the cross one for 32-bit Windows (installer, Wine tests).
BUILD      := $(CURDIR)/build
NATIVE     := $(BUILD)/native
CROSS      := $(BUILD)/cross
JOBS       ?= $(shell nproc)
PAYLOAD_DIR ?=
TOVIPACK   := $(BUILD)/bin/tovipack

.PHONY: all deps native cross installer run test test-native test-wine bench fuzz reliability clean

all: deps native cross

deps:
	@bash scripts/install-deps.sh

native: deps
	@cmake -S . -B $(NATIVE) -DTOVI_BIN_DIR=$(BUILD)/bin >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

cross: native
	@cmake -S . -B $(CROSS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
	  -DTOVIPACK=$(TOVIPACK) -DTOVI_BUILD_DIR=$(BUILD) -DPAYLOAD_DIR="$(PAYLOAD_DIR)" >/dev/null
	@cmake --build $(CROSS) -j $(JOBS)

# An installer around any eleven files: make installer PAYLOAD_DIR=DIR
installer: native
	@test -n "$(PAYLOAD_DIR)" || { echo "make installer: set PAYLOAD_DIR=DIR (a folder with the eleven files)" >&2; exit 2; }
	@$(MAKE) --no-print-directory cross PAYLOAD_DIR="$(abspath $(PAYLOAD_DIR))"

run: all
	@bash scripts/run.sh

test: all
	@bash scripts/test.sh

bench: all
	@bash scripts/bench.sh

fuzz: deps
	@bash scripts/fuzz.sh long

reliability: all
	@bash scripts/reliability.sh full

clean:
	rm -rf $(BUILD)
