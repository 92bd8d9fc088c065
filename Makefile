# The two commands a new user types: `make demo` and `make test`.
# Everything else is a thin wrapper over the CMake presets.

DEMO_OUT := build/demo
FUZZ_SECONDS ?= 60

.PHONY: all demo test release bench fuzz package clean

all: release

release:
	cmake --preset release
	cmake --build --preset release

demo: release
	@mkdir -p $(DEMO_OUT)
	@sh examples/demo.sh build/release/bin $(DEMO_OUT)

test:
	cmake --preset test
	cmake --build --preset test
	ctest --preset test

bench:
	bash bench/run.sh

fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

package: release
	cd build/release && cpack -G DEB

clean:
	rm -rf build
