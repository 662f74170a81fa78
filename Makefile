# The two commands of a new user: `make demo` and `make test`. Both install what
# is missing (scripts/setup.sh), build what changed and are safe to repeat.
.PHONY: all setup build demo test bench install dist clean

all: build

setup:
	@./scripts/setup.sh

build: setup
	@cmake --preset host >/dev/null
	@cmake --build --preset host
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows

demo: build
	@./scripts/demo.sh

test: build
	@./scripts/run-tests.sh

# The benchmarks (not part of test): a few minutes; BENCH="--huge" adds the
# 1 GiB payload (see bench/run.sh).
bench: build
	@./bench/run.sh $(BENCH)

# The packer, the header for module authors and the CMake package, below
# PREFIX (bin/, include/onefile/, lib/cmake/Onefile/); the tree may be moved.
PREFIX ?= /usr/local
install: build
	@cmake --install build/host --prefix "$(PREFIX)"

# Release archives in build/dist: the Linux packer as .tar.gz and the Windows
# packer as .zip, each with the header and the CMake package.
dist: build
	@rm -rf build/dist
	@cpack --config build/host/CPackConfig.cmake -B build/dist
	@if [ -f build/windows/CPackConfig.cmake ]; then \
	  cpack --config build/windows/CPackConfig.cmake -B build/dist; \
	else \
	  echo "dist: no Windows archive (onefile-pack.exe is not built yet)"; \
	fi
	@rm -rf build/dist/_CPack_Packages
	@ls -l build/dist

clean:
	rm -rf build/host build/windows build/bin build/lib build/wine
