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

.PHONY: all deps native cross installer dist run test test-native test-wine bench fuzz reliability clean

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

# --- Packages ----------------------------------------------------------------
# build/dist/: the .deb, the Windows zip, the portable Linux tarball and
# SHA256SUMS, the same bytes from the same sources anywhere. The version is
# the top CMake project's; the time is SOURCE_DATE_EPOCH, else the last
# commit's. The Linux program is built apart, with the C++ runtime linked
# in and no build path, so that it runs on other distributions too. A cross
# tree configured already keeps its options: configuring it again with
# another PAYLOAD_DIR would remove the installer make installer made.
VERSION    = $(shell sed -n 's/^project.tovi_installer VERSION \([0-9.]*\).*/\1/p' $(CURDIR)/CMakeLists.txt)
DIST       := $(BUILD)/dist
DIST_NATIVE := $(BUILD)/dist-native
DIST_CONFIGURE = cmake -S . -B $(DIST_NATIVE) -DTOVI_BIN_DIR=$(DIST_NATIVE)/bin -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$(CURDIR)/= -ffile-prefix-map=$(DIST_NATIVE)/= -D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
  -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc -s -Wl,-z,relro,-z,now -Wl,--build-id=none"
source_date = $(or $(SOURCE_DATE_EPOCH),$(shell git -C $(CURDIR) log -1 --format=%ct 2>/dev/null))

dist: deps
	@test -n "$(source_date)" || { echo "make dist: no git history here to date the release: set SOURCE_DATE_EPOCH" >&2; exit 2; }
	@$(NATIVE_CONFIGURE) >/dev/null && \
	cmake --build $(NATIVE) -j $(JOBS) --target tovipack && \
	{ test -f $(CROSS)/CMakeCache.txt || $(CROSS_CONFIGURE) >/dev/null; } && \
	cmake --build $(CROSS) -j $(JOBS) --target setup32_stub_delivered tovipack_win && \
	$(DIST_CONFIGURE) >/dev/null && \
	cmake --build $(DIST_NATIVE) -j $(JOBS) --target tovipack && \
	mkdir -p $(DIST) && \
	SOURCE_DATE_EPOCH=$(source_date) bash packaging/dist.sh $(DIST) $(VERSION) \
	  $(DIST_NATIVE)/bin/tovipack $(BUILD)/bin/tovipack.exe $(BUILD)/bin/setup32-stub.exe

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
