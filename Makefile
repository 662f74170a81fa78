# The two commands of a new user: `make demo` and `make test`. Both install what
# is missing (scripts/setup.sh), build what changed and are safe to repeat.
# `make demo` installs and builds only the packer and the example launcher;
# `make test` installs and builds everything and checks the formatting first.
.PHONY: all setup setup-demo build build-demo demo test format format-check bench fuzz install dist clean

all: build

setup:
	@./scripts/setup.sh

setup-demo:
	@./scripts/setup.sh --demo

# The product, the example and every test target: the launcher stub and the
# program runner first (the packer embeds them), then the packer and the host tools, then the rest of the
# Windows build, which packs with the packer.
build: setup
	@cmake --preset windows -DBUILD_TESTING=ON -DONEFILE_WINDOWS_PACKER=ON >/dev/null
	@cmake --build --preset windows --target onefile_stub onefile_runner
	@cmake --preset host -DBUILD_TESTING=ON >/dev/null
	@cmake --build --preset host
	@cmake --build --preset windows

# The packer, the launcher library and the example launcher only: no test
# target, no GoogleTest.
build-demo: setup-demo
	@cmake --preset windows -DBUILD_TESTING=OFF -DONEFILE_WINDOWS_PACKER=OFF >/dev/null
	@cmake --build --preset windows --target onefile_stub onefile_runner
	@cmake --preset host -DBUILD_TESTING=OFF >/dev/null
	@cmake --build --preset host
	@cmake --build --preset windows

demo: build-demo
	@./scripts/demo.sh

test: build
	@./scripts/format.sh --check
	@./scripts/run-tests.sh

# Unformatted code fails the suite; `make format` rewrites it with
# .clang-format (Debian's clang-format 14).
format-check: setup
	@./scripts/format.sh --check

format: setup
	@./scripts/format.sh

# The benchmarks (not part of test): a few minutes; BENCH="--huge" adds the
# 1 GiB payload (see bench/run.sh).
bench: build
	@./bench/run.sh $(BENCH)

# The fuzz targets, each for a time budget (not part of test): a few minutes
# each on all cores by default; FUZZ_SECONDS, FUZZ_TARGETS, FUZZ_PARALLEL,
# FUZZ_JOBS and FUZZ_MERGE=1 as scripts/fuzz.sh describes. Only the host
# build's fuzz targets are built.
fuzz: setup
	@cmake --preset host -DBUILD_TESTING=ON >/dev/null
	@cmake --build --preset host --target onefile_fuzz_targets
	@./scripts/fuzz.sh

# The packer, the header for module authors and the CMake package, below
# PREFIX (bin/, include/onefile/, lib/cmake/Onefile/); the tree may be moved.
PREFIX ?= /usr/local
install: build
	@cmake --install build/host --prefix "$(PREFIX)"

# The release files in build/dist (scripts/dist.sh): the Linux packer as
# .tar.gz and the Windows packer as .zip, each with the header and the CMake
# package; a wheel of each packer, and the npm package with both.
dist: build
	@./scripts/dist.sh build/dist
	@ls -l build/dist

clean:
	rm -rf build/host build/windows build/bin build/lib build/wine
