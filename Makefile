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

# Scans the sample office PC of examples/sample-machine once and prints the
# summary; its data folder is build/demo-data.
demo: build
	@PRESET=$(PRESET) scripts/sample-machine-env $(PLANWARTE) --scan --output build/demo-data

# Runs every test through CTest.
test: build
	ctest --preset $(PRESET) -j $(JOBS)

run: build
	$(PLANWARTE) $(ARGS)

bench: build
	bench/run

clean:
	rm -rf build
