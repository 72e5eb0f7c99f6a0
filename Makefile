# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# The two commands of the README: `make test` and `make demo`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
PREFIX ?= /usr/local
DESTDIR ?=
# The linux/arm64 cross-build (cmake/toolchains/linux-arm64.cmake), its tests
# under qemu, and the release artefacts of both architectures.
ARM64_BUILD ?= build-arm64
ARM64_TESTS ?= ^(unit|binary)$$
# The emulator of the arm64 programs. velctl's arm64 code signs its return
# addresses (-mbranch-protection); qemu's own algorithm for that makes the
# heaviest tests eight times slower, where the implementation-defined one
# still signs and checks every return.
ARM64_EMULATOR ?= qemu-aarch64-static -cpu max,pauth-impdef=on
DIST ?= dist

.PHONY: all deps configure build test demo bench sanitize fuzz install package clean
.PHONY: deps-arm64 configure-arm64 arm64 test-arm64 test-arm64-cross release check-reproducible

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD)

bench: build
	@bench/run $(BUILD)

# The stripped binary, completion scripts and manual page under PREFIX
# (staged under DESTDIR when given).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# $(BUILD)/velctl_<version>_<arch>.deb and .tar.gz (files under /usr).
package: build
	cmake --build $(BUILD) --target package

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (linked dynamically) in a build directory of its own.
sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVELCTL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j $(JOBS)

# Builds the fuzz targets (fuzz/, a project of its own) and runs each (or
# those named in FUZZ_TARGETS) for FUZZ_SECONDS seconds.
fuzz: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

deps-arm64:
	@scripts/install-deps arm64

# The host's velctl ($(BUILD)) is the one the arm64 build's help is compared with.
# Test folders of the peer layer alone (ARM64_SKIP_TESTS) are not built: that
# layer runs on amd64 only.
ARM64_SKIP_TESTS ?= anywhere;completion;install
$(ARM64_BUILD)/build.ninja:
	cmake -S . -B $(ARM64_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/linux-arm64.cmake \
	  -DVELCTL_HOST_BINARY=$(abspath $(BUILD))/velctl "-DVELCTL_SKIP_TESTS=$(ARM64_SKIP_TESTS)" $(CMAKE_FLAGS)

configure-arm64: deps-arm64 $(ARM64_BUILD)/build.ninja

# velctl for arm64, in $(ARM64_BUILD).
arm64: configure-arm64
	cmake --build $(ARM64_BUILD) -j $(JOBS) --target velctl

# The arm64 velctl under the host's binary test layer, each run of it through
# qemu-aarch64-static (the interrupt tests need the host's preloadable build,
# and run in `make test`), then its help, completion and manual page compared
# with the host's.
test-arm64: arm64 build
	cd $(BUILD) && VELCTL_TEST_BINARY=$(abspath $(ARM64_BUILD))/velctl VELCTL_TEST_EMULATOR="$(ARM64_EMULATOR)" \
	  ctest --output-on-failure -j $(JOBS) -L '^binary$$' -E '^Interrupt\.'
	tests/cross/compare-host $(ARM64_BUILD)/velctl $(BUILD)/velctl $(ARM64_EMULATOR)

# Every test program cross-built too, and the unit and binary layers of
# $(ARM64_BUILD) run under qemu (ARM64_TESTS: the ctest label expression): the
# libraries' own code on arm64.
test-arm64-cross: configure-arm64 build
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	cd $(ARM64_BUILD) && ctest --output-on-failure -j $(JOBS) -L '$(ARM64_TESTS)'

# $(DIST)/: velctl-<version>-linux-{amd64,arm64}.tar.gz, a .deb of each (checked
# by lintian), the SBOM of each, the source archive and SHA256SUMS. Builds velctl
# (not the tests) in $(BUILD) and $(ARM64_BUILD); fails if a protection of
# cmake/Hardening.cmake is missing from either.
release: configure configure-arm64
	cmake --build $(BUILD) -j $(JOBS) --target velctl_ship_files
	cmake --build $(ARM64_BUILD) -j $(JOBS) --target velctl_ship_files
	cmake/check_hardening.py $(BUILD)/velctl $(BUILD)/velctl.map
	cmake/check_hardening.py $(ARM64_BUILD)/velctl $(ARM64_BUILD)/velctl.map
	scripts/release $(DIST) $(BUILD) $(ARM64_BUILD)

# velctl built again in another directory, byte-identical to $(BUILD)'s, and a
# second release of the same builds identical to $(DIST) (scripts/check-reproducible).
check-reproducible:
	JOBS=$(JOBS) scripts/check-reproducible $(BUILD) $(DIST) $(ARM64_BUILD)

clean:
	rm -rf $(BUILD)
