#!/usr/bin/env bash
# Runs every libFuzzer target for longer than CI does.
#
#   scripts/fuzz-long.sh [seconds per fuzzer] [name filter regex]
#
# Builds the fuzz configuration (clang) in ZOQ_BUILD_DIR (default build-fuzz)
# with ZOQ_JOBS build jobs (default 8), then runs each fuzzer that CTest
# registers under the label "fuzz" with its own command-line settings and
# environment, but for the given time (default 300 s) and with a corpus kept
# between runs in <build>/fuzz-corpus/<name> (seeded from the source tree's
# corpus directory when there is one). Crashing inputs land in
# <build>/fuzz-artifacts/<name>/; turn each into a regression case (a corpus
# file or a unit test). Exit status 1 when any fuzzer failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
filter=${2:-.}
build=${ZOQ_BUILD_DIR:-build-fuzz}
jobs=${ZOQ_JOBS:-8}

CC=clang CXX=clang++ cmake -S . -B "$build" -DZOQ_FUZZ=ON >/dev/null
# Keep going past targets that fail to build; their fuzzers are reported.
if ! cmake --build "$build" -j "$jobs" -- -k >"$build/fuzz-build.log" 2>&1; then
  echo "some targets did not build (see $build/fuzz-build.log)"
fi

# Fuzzers may change directory: hand them absolute paths.
build=$(cd "$build" && pwd)

# One line per fuzz test: name, environment (;-separated) and command,
# separated by the unit separator (a tab would collapse an empty field).
list_fuzzers() {
  (cd "$build" && ctest -L fuzz --show-only=json-v1) | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    if not t.get("command"):
        continue
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    env = props.get("ENVIRONMENT", [])
    if isinstance(env, str):
        env = [env]
    cmd = [a for a in t["command"] if not a.startswith(("-runs=", "-max_total_time="))]
    if any(not a.startswith("-") for a in cmd[1:]):
        continue  # runs a fixed corpus: a regression check, not a fuzzer
    print(t["name"], ";".join(env), " ".join(cmd), sep="\x1f")
'
}

failed=()
while IFS=$'\x1f' read -r name env cmd; do
  [[ "$name" =~ $filter ]] || continue
  exe=${cmd%% *}
  if [ ! -x "$exe" ]; then
    echo "== $name: not built"
    failed+=("$name")
    continue
  fi
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  for seed in fuzz/*/corpus; do
    [ -d "$seed" ] && [[ "$cmd" == *"$(basename "$(dirname "$seed")")"* ]] && cp -n "$seed"/* "$corpus"/ 2>/dev/null || true
  done
  echo "== $name for ${seconds}s"
  IFS=';' read -r -a env_list <<< "$env"
  if ! env "${env_list[@]}" $cmd -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" < /dev/null > "$build/fuzz-$name.log" 2>&1; then
    echo "   FAILED: see $build/fuzz-$name.log and $artifacts/"
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$name.log" | sed 's/^/   /' || true
  fi
done < <(list_fuzzers)

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all fuzzers ran clean"
