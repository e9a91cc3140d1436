# The two commands of the README. Both run scripts/setup first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE := out/release
ASAN := out/asan
FUZZ := out/fuzz
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: setup build run install-desktop-entry test test-native test-asan test-web test-e2e fuzz clean

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKIVRA_WERROR=ON >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

run: install-desktop-entry
	@scripts/run $(RELEASE)

# Registers the built program for skivra:// links, for the current user only.
install-desktop-entry: build
	@scripts/install-desktop-entry $(RELEASE)/src/platform/linux/skivra

test: build
	@scripts/test $(RELEASE) $(ASAN) $(FUZZ)

# Every fuzz target on its seed corpus for FUZZ_SECONDS (clang, its own build tree).
fuzz: setup
	@scripts/fuzz $(FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf out
