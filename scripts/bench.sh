#!/usr/bin/env bash
# Builds the project (the default optimised build) and runs the benchmarks,
# each printing its figures beside its reference measured in the same run.
#
#   scripts/bench.sh [bench_system arguments...]
#
# ZOQ_BUILD_DIR (default build-bench) is the build directory, ZOQ_JOBS (default
# 8) the number of build jobs. The system
# benchmarks (bench/system) start their own broker and agents on loopback and
# a throwaway PostgreSQL cluster; arguments go to bench_system, e.g.
# "--rows 100000 fetch point". bench_system runs twice, with the agents on the
# embedded database and on the PostgreSQL cluster, unless the arguments name
# one with --backend. The other benchmark programs under bench/ run with their
# defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOQ_BUILD_DIR:-build-bench}
jobs=${ZOQ_JOBS:-8}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

status=0
for exe in "$build"/bin/bench_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  echo "== $name"
  if [ "$name" = bench_system ]; then
    if [[ " $* " == *" --backend "* ]]; then
      "$exe" "$@" || status=1
    else
      "$exe" --backend sqlite "$@" || status=1
      "$exe" --backend postgresql "$@" || status=1
    fi
  else
    "$exe" || status=1
  fi
done
exit $status
