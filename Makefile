# The two commands of the README, plus `make run ARGS="..."`.
# Every target bootstraps first, so a fresh Debian machine needs nothing else.

PRESET ?= release
BUILD_DIR := build/$(PRESET)
PLANWARTE := $(BUILD_DIR)/src/cli/planwarte
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: bootstrap build demo test run bench clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Scans this machine once and prints the summary.
demo: build
	$(PLANWARTE) --scan

# Runs every test through CTest.
test: build
	ctest --preset $(PRESET) -j $(JOBS)

run: build
	$(PLANWARTE) $(ARGS)

bench: build
	bench/run

clean:
	rm -rf build
