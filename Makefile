# The two commands a new user types: `make demo` and `make test`.
# Everything else is a thin wrapper over the CMake presets.

DEMO_OUT := build/demo
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
# Where `make install` puts the programs, their pages and documents; DESTDIR,
# as packagers set it, goes before it.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all help demo web test test-ship tsan release install uninstall bench fuzz package clean

all: release

help:
	@echo "make            the optimised programs, in build/release/bin (as 'make release')"
	@echo "make demo       the programs run on the bundled example sheet, into $(DEMO_OUT)"
	@echo "make web        the browser page, into build/web"
	@echo "make test       every test, under AddressSanitizer and UBSan, in build/test"
	@echo "make test-ship  the release package built twice, judged by lintian and compared"
	@echo "make tsan       the threaded tests under ThreadSanitizer, in build/tsan"
	@echo "make install    the programs, pages and documents into \$$DESTDIR\$$PREFIX (PREFIX=$(PREFIX))"
	@echo "make uninstall  removes what 'make install' put there, with the same PREFIX and DESTDIR"
	@echo "make package    the Debian package, in build/release"
	@echo "make bench      the benchmarks (bench/run.sh)"
	@echo "make fuzz       the fuzz targets, FUZZ_SECONDS=$(FUZZ_SECONDS) each on FUZZ_JOBS=$(FUZZ_JOBS)"
	@echo "make clean      removes build/"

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

# The shared test data, found as the tests find it (tests/support/test_data.cpp):
# one line after the tests names the suites left out for want of it.
SHARED_NOTE = shared=$${KIVEX_SHARED_DIR:-$(CURDIR)/../shared}; \
  suite=$${KIVEX_PNGSUITE_DIR:-$$shared/pngsuite}; images=$${KIVEX_IMAGES_DIR:-$$shared/images}; \
  missing=; [ -d "$$suite" ] || missing="conformance ($$suite)"; \
  [ -d "$$images" ] || missing="$${missing:+$$missing and }images ($$images)"; \
  [ -z "$$missing" ] || echo "make test: left out the suites $$missing, not found; set KIVEX_SHARED_DIR, KIVEX_PNGSUITE_DIR or KIVEX_IMAGES_DIR"

test:
	cmake --preset test
	cmake --build --preset test
	@echo ctest --preset test; ctest --preset test; status=$$?; $(SHARED_NOTE); exit $$status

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

# cmake --install does the work, so the files are those of the package; a
# DESTDIR given to make reaches it through its environment.
install: release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# What an install into an empty folder lands, removed from DESTDIR/PREFIX,
# and the project's own folders once empty: no list kept from an earlier
# install is needed, and files of other packages there are left alone.
uninstall:
	@test -d build/release || { echo "make uninstall needs the release build: run 'make' first"; exit 1; }
	@staging=$$(mktemp -d) && trap 'rm -rf "$$staging"' EXIT && \
	  DESTDIR="$$staging" cmake --install build/release --prefix "$(PREFIX)" >/dev/null && \
	  (cd "$$staging" && find . \( -type f -o -type l \) -print) | sed 's|^\.||' | \
	  while IFS= read -r file; do \
	    if [ -e "$(DESTDIR)$$file" ] || [ -L "$(DESTDIR)$$file" ]; then \
	      echo "-- Removing: $(DESTDIR)$$file"; rm -f "$(DESTDIR)$$file"; fi; \
	  done && \
	  for folder in share/doc/kivex share/lintian/overrides share/lintian; do \
	    rmdir "$(DESTDIR)$(PREFIX)/$$folder" 2>/dev/null || true; done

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
