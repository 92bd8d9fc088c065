# The two commands a new user types: `make demo` and `make test`.
# Everything else is a thin wrapper over the CMake presets.

DEMO_OUT := build/demo
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all demo web test test-ship tsan release bench fuzz package clean

all: release

release:
	cmake --preset release
	cmake --build --preset release

demo: release
	@mkdir -p $(DEMO_OUT)
	@sh examples/demo.sh build/release/bin $(DEMO_OUT)
	@echo
	@echo "In a browser: 'make web' builds the page into build/web. Open"
	@echo "  file://$(CURDIR)/build/web/index.html"
	@echo "(or serve build/web with any static server) and drop a sheet on it."

# The browser page in build/web, with Debian's emscripten: the programs'
# code as WebAssembly, and Debian's zlib source fetched and compiled once.
web:
	cmake --preset web
	cmake --build --preset web

test:
	cmake --preset test
	cmake --build --preset test
	ctest --preset test

# The release package built twice from copies of the source tree, judged by
# lintian and compared byte for byte: two more whole builds, so not part of
# `make test`. CI runs it after `make test`.
test-ship:
	cmake --preset test
	cmake --build --preset test
	ctest --preset test-ship

# The tests that run threads or replace outputs (the output module, the
# large-sheet listings, the reader's second thread, the tools under faults),
# built and run under ThreadSanitizer in build/tsan. Not part of `make test`:
# it is a second full build.
tsan:
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

bench:
	bash bench/run.sh

fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The package's time stamps are the date of the latest changelog entry unless
# SOURCE_DATE_EPOCH says otherwise, and CPack takes the modes of the folders
# it makes from the umask: both fixed, so the .deb is reproducible.
package: release
	@command -v dpkg-shlibdeps >/dev/null || { echo "make package needs dpkg-dev: sudo apt-get install dpkg-dev"; exit 1; }
	cd build/release && umask 022 && \
	  SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$$(dpkg-parsechangelog -l ../../packaging/changelog -STimestamp)} \
	  cpack -G DEB

clean:
	rm -rf build
