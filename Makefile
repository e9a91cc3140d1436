# The two commands of the README. Both run scripts/setup first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE := out/release
ASAN := out/asan

.PHONY: setup build run test test-native test-asan test-web test-e2e clean

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKIVRA_WERROR=ON >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	@scripts/run $(RELEASE)

test: build
	@scripts/test $(RELEASE) $(ASAN)

clean:
	rm -rf out
