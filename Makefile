# One entry point for both builds: the native one (builder, portable tests,
# benchmarks) and the cross one for 32-bit Windows (installer, Wine tests).
BUILD      := $(CURDIR)/build
NATIVE     := $(BUILD)/native
CROSS      := $(BUILD)/cross
JOBS       ?= $(shell nproc)
PAYLOAD_DIR ?=
SIGN_CERT  ?=
SIGN_KEY   ?=
TOVIPACK   := $(BUILD)/bin/tovipack

.PHONY: all deps native cross installer run test test-native test-wine bench fuzz reliability clean

all: deps native cross

deps:
	@bash scripts/install-deps.sh

native: deps
	@$(NATIVE_CONFIGURE) >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

cross: native
	@$(CROSS_CONFIGURE) >/dev/null
	@cmake --build $(CROSS) -j $(JOBS)

# --- Releases --------------------------------------------------------------
# An installer around any eleven files, signed with Authenticode when a
# certificate and its key are given, ending with the summary of what to
# publish (and build/setup32.exe.sha256):
#   make installer PAYLOAD_DIR=DIR [SIGN_CERT=FILE SIGN_KEY=FILE]
# It builds the builder and the installer stub only, not the tests, and the
# installer the one way every installer is made: tovipack build of the
# files into a copy of the stub (build/bin/setup32-stub.exe, beside
# build/bin/tovipack: the two are all a release needs later).
NATIVE_CONFIGURE = cmake -S . -B $(NATIVE) -DTOVI_BIN_DIR=$(BUILD)/bin
CROSS_CONFIGURE = cmake -S . -B $(CROSS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
  -DTOVIPACK=$(TOVIPACK) -DTOVI_BUILD_DIR=$(BUILD) -DPAYLOAD_DIR="$(call absolute,$(PAYLOAD_DIR))" \
  -DSIGN_CERT="$(call absolute,$(SIGN_CERT))" -DSIGN_KEY="$(call absolute,$(SIGN_KEY))"
absolute = $(if $(1),$(abspath $(1)))

installer: deps
	@test -n "$(PAYLOAD_DIR)" || { echo "make installer: set PAYLOAD_DIR=DIR, the folder with the eleven files" >&2; exit 2; }
	@test -d "$(PAYLOAD_DIR)" || { echo "make installer: PAYLOAD_DIR=$(PAYLOAD_DIR): no such directory; give the folder with the eleven files" >&2; exit 2; }
	@start=$$(date +%s.%N) && \
	$(NATIVE_CONFIGURE) >/dev/null && \
	cmake --build $(NATIVE) -j $(JOBS) --target tovipack && \
	$(CROSS_CONFIGURE) >/dev/null && \
	cmake --build $(CROSS) -j $(JOBS) --target setup32_verified setup32_stub_delivered && \
	(cd $(BUILD) && sha256sum setup32.exe >setup32.exe.sha256) && \
	echo && $(TOVIPACK) summary $(BUILD)/setup32.exe "$(abspath $(PAYLOAD_DIR))" \
	  --checksum-header $(CROSS)/shell/generated/payload_checksum.h --started $$start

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
