# The two commands of a new user: `make demo` and `make test`. Both install what
# is missing (scripts/setup.sh), build what changed and are safe to repeat.
.PHONY: all setup build demo test bench clean

all: build

setup:
	@./scripts/setup.sh

# The launcher stub first (the packer embeds it), then the packer and the host
# tools, then the rest of the Windows build, which packs with the packer.
build: setup
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows --target onefile_stub
	@cmake --preset host >/dev/null
	@cmake --build --preset host
	@cmake --build --preset windows

demo: build
	@./scripts/demo.sh

test: build
	@./scripts/run-tests.sh

# The benchmarks (not part of test): a few minutes; BENCH="--huge" adds the
# 1 GiB payload (see bench/run.sh).
bench: build
	@./bench/run.sh $(BENCH)

clean:
	rm -rf build/host build/windows build/bin build/lib build/wine
