# `make run` and `make test`, for a machine that has the tools; the README's ./run.sh
# and ./test.sh install what is missing (packages.txt) and then run these.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
POSIX_BUILD ?= build-posix
JOBS ?= $(shell nproc)

.PHONY: all build build-tests run test test-plain test-sanitize test-posix format clean

all: build

# The programs alone: a compiler, CMake and make are all that this needs.
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORAK_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

# The programs and the tests, in the same build directory.
build-tests:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORAK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# Runs VORAK on a copy of examples/, then shows the list file as it was before the run,
# as it is after, and the backup.
run: build
	scripts/run-example.sh $(BUILD)

# Every test, in the plain build, again under AddressSanitizer and UBSan, and in the build
# with the POSIX fallbacks alone (as on a system that is not Linux); then which tests
# could not run here and were skipped, and why (a sandbox without user namespaces, say:
# README.md).
test: test-plain test-sanitize test-posix
	@scripts/report-skips.sh $(BUILD) $(SANITIZE_BUILD) $(POSIX_BUILD)

test-plain: build-tests
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVORAK_SANITIZE=ON -DVORAK_TESTS=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

test-posix:
	cmake -S . -B $(POSIX_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORAK_POSIX_ONLY=ON -DVORAK_TESTS=ON
	cmake --build $(POSIX_BUILD) -j $(JOBS)
	ctest --test-dir $(POSIX_BUILD) --output-on-failure -j $(JOBS)

# A Debian package of the programs and their manual pages, built into $(BUILD), after
# installing what the build and the package need when it is missing (the "run" and "deb"
# lines of packages.txt), as ./run.sh does. The package is reproducible: its times are
# those of the last commit (cmake/cpack_project.cmake), so the same commit gives the
# same bytes; one whose Depends would be empty is refused (cmake/check_package.cmake).
# With ARCH=armhf (arm64, i386, ...) it is the package of that architecture, cross-built
# into build-ARCH with Debian's g++-TRIPLET and that architecture's libraries, which
# scripts/cross-packages.sh installs first where they are missing (as root).
.PHONY: deb
ifeq ($(ARCH),)
deb:
	VORAK_CALLER="make deb" scripts/packages.sh run deb
	$(MAKE) build
	cd $(BUILD) && cpack -G DEB
else
deb:
	VORAK_CALLER="make deb" scripts/packages.sh run deb
	VORAK_CALLER="make deb" scripts/cross-packages.sh $(ARCH)
	cmake -S . -B build-$(ARCH) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORAK_TESTS=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DVORAK_ARCH=$(ARCH)
	cmake --build build-$(ARCH) -j $(JOBS)
	cd build-$(ARCH) && cpack -G DEB
endif

# Every C++ file put in the form of .clang-format, which ./test.sh holds them to.
format:
	scripts/check-format.sh --fix

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(POSIX_BUILD)

# Benchmarks (bench/README.md): a Release build in $(BENCH_BUILD), generated inputs under
# bench/data/, and a table of medians. Not part of `make test`: it reports figures and
# never fails on one.
BENCH_BUILD ?= build-bench
BENCH_ROUNDS ?= 5
.PHONY: bench
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVORAK_BENCHMARKS=ON -DVORAK_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	python3 bench/run_benchmarks.py --build $(BENCH_BUILD) --rounds $(BENCH_ROUNDS)

# Fuzzing (fuzz/run_fuzz.sh): the readers and the name shaping under libFuzzer with clang,
# each for FUZZ_SECONDS; inputs that break a property are kept in fuzz/corpus/, which
# `make test` replays. Not part of `make test` itself.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	FUZZ_BUILD=$(abspath $(FUZZ_BUILD)) FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run_fuzz.sh

# The README's pictures (scripts/make-screenshots.sh): the notice screen and the end of a
# run, captured from the built vorak in a tmux pane and drawn as docs/notice.png and
# docs/end-of-run.png. Needs tmux, rsvg-convert and DejaVu Sans Mono; not part of `make test`.
.PHONY: screenshots
screenshots: build
	scripts/make-screenshots.sh $(BUILD)
