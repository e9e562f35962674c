#!/usr/bin/env bash
# Builds and runs the whole test suite: a normal build, an ASan+UBSan build,
# and the libFuzzer targets for a short fixed number of iterations, in
# build, build-asan and build-fuzz. The normal and the sanitizer suites run
# each end-to-end test program on the embedded database and once more on a
# throwaway PostgreSQL cluster of its own (label pg). ZOQ_JOBS sets the
# build and test jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh

jobs=${ZOQ_JOBS:-$(nproc)}
run_suite() {  # build-dir, cmake options...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite build -DZOQ_PG_TESTS=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DZOQ_SANITIZE=ON -DZOQ_PG_TESTS=ON
CC=clang CXX=clang++ run_suite build-fuzz -DZOQ_FUZZ=ON
