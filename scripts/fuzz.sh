#!/usr/bin/env bash
# Builds the libFuzzer targets in tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz), and runs them.
#
#   bash scripts/fuzz.sh [TARGET|all] [SECONDS]
#       each target (default: all) over its committed corpus, then SECONDS
#       of fuzzing (default 60); findings go to build/fuzz/findings/TARGET/
#   bash scripts/fuzz.sh --ci
#       every target over its corpus plus a few seconds of fuzzing (what
#       scripts/test.sh runs)
#   bash scripts/fuzz.sh --list
#       the target names
#   bash scripts/fuzz.sh python [CALLS]
#       the Python property tests with many examples (Hypothesis profile
#       "long") and CALLS random calls into the module (default 200000)
#
# Installs clang from Debian when no suitable one is there (root or sudo).
# FUZZ_JOBS, if set, fixes the number of build jobs and of targets fuzzed
# at once; FUZZ_TIMEOUT the seconds a unit may take (1, or 10 with --ci).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

log() { printf '[fuzz] %s\n' "$*"; }
usage() { sed -n '2,20s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

mode=run
target=all
seconds=60
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --ci) mode=ci; seconds="${FUZZ_CI_SECONDS:-5}" ;;
  --list) mode=list ;;
  python) mode=python; calls="${2:-200000}" ;;
  "") ;;
  *) target="$1"; seconds="${2:-60}" ;;
esac
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "[fuzz] SECONDS must be a whole number: $seconds" >&2
  exit 2
fi

if [ "$mode" = python ]; then
  if ! [[ "$calls" =~ ^[0-9]+$ ]]; then
    echo "[fuzz] CALLS must be a whole number: $calls" >&2
    exit 2
  fi
  bash scripts/install.sh
  log "property tests (profile long) and $calls random calls"
  CORVANE_HYPOTHESIS_PROFILE=long CORVANE_RANDOM_CALLS="$calls" \
    "$ROOT/.venv/bin/python" -m pytest -q -p no:cacheprovider \
    "$ROOT"/tests/python/test_properties_*.py "$ROOT/tests/python/test_random_calls.py"
  exit 0
fi

SOURCES=(tests/fuzz/fuzz_*.cpp)
TARGETS=()
for f in "${SOURCES[@]}"; do
  name="$(basename "$f" .cpp)"
  TARGETS+=("${name#fuzz_}")
done
if [ "$mode" = list ]; then
  printf '%s\n' "${TARGETS[@]}"
  exit 0
fi
if [ "$target" != all ] && ! printf '%s\n' "${TARGETS[@]}" | grep -qxF "$target"; then
  echo "[fuzz] no target '$target'; targets: ${TARGETS[*]}" >&2
  exit 2
fi

# --- clang -------------------------------------------------------------------
# libstdc++'s C++20 ranges need clang 16 or newer; Debian 12 ships 16 beside
# its default 14, Debian 13's default is newer. The sanitizer and fuzzer
# runtimes come in libclang-rt-N-dev.
#
# Debian's rapidjson 1.1.0 has an assignment operator that can never compile
# (it assigns a const member); clang 19 and newer reject it even though
# nothing calls it. So each clang is tried on that header first, and a clang
# that fails it is used only when no other can be had, with function bodies
# of templates parsed when used (which never parses that operator).
AS_ROOT=()
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
  AS_ROOT=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
export DEBIAN_FRONTEND=noninteractive
VERSIONS=(21 20 19 18 17 16)
TEMPLATE_FLAGS="-fdelayed-template-parsing -Wno-delayed-template-parsing-in-cxx20"

clang_ready() {
  local v="$1"
  command -v "clang++-$v" >/dev/null 2>&1 &&
    [ -d "/usr/lib/llvm-$v/lib/clang" ] &&
    find "/usr/lib/llvm-$v/lib/clang" -name 'libclang_rt.fuzzer*.a' 2>/dev/null | grep -q .
}

# Whether clang $1 (with the extra flags $2) compiles rapidjson's document.
reads_rapidjson() {
  [ -f /usr/include/rapidjson/document.h ] || return 0
  # shellcheck disable=SC2086
  printf '#include <rapidjson/document.h>\n' |
    "clang++-$1" -std=c++20 $2 -x c++ -fsyntax-only - >/dev/null 2>&1
}

# Prints the newest ready clang that compiles rapidjson as it is, or with
# $1 = any, the newest ready clang at all.
find_clang() {
  local v
  for v in "${VERSIONS[@]}"; do
    if clang_ready "$v" && { [ "${1:-}" = any ] || reads_rapidjson "$v" ""; }; then
      echo "$v"
      return 0
    fi
  done
  return 1
}

if ! CLANG_VERSION="$(find_clang)"; then
  log "apt-get update"
  "${AS_ROOT[@]}" apt-get update -q >/dev/null
  for v in "${VERSIONS[@]}"; do
    clang_ready "$v" && continue
    cand="$(apt-cache policy "clang-$v" 2>/dev/null | awk '/Candidate:/ { print $2; exit }')"
    if [ -n "$cand" ] && [ "$cand" != "(none)" ]; then
      log "apt-get install clang-$v libclang-rt-$v-dev"
      "${AS_ROOT[@]}" apt-get install -y -q --no-install-recommends "clang-$v" "libclang-rt-$v-dev" >/dev/null
      if clang_ready "$v" && reads_rapidjson "$v" ""; then
        break
      fi
    fi
  done
  if ! CLANG_VERSION="$(find_clang)"; then
    CLANG_VERSION="$(find_clang any)" || { log "no clang 16 or newer with its fuzzer runtime could be installed" >&2; exit 1; }
    reads_rapidjson "$CLANG_VERSION" "$TEMPLATE_FLAGS" ||
      { log "clang $CLANG_VERSION cannot compile rapidjson's headers" >&2; exit 1; }
    EXTRA_FLAGS="$TEMPLATE_FLAGS"
  fi
fi
EXTRA_FLAGS="${EXTRA_FLAGS:-}"
log "clang $CLANG_VERSION${EXTRA_FLAGS:+ ($EXTRA_FLAGS)}"

# --- build -------------------------------------------------------------------
JOBS="${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
BUILD="$ROOT/build/fuzz"
cache="$BUILD/CMakeCache.txt"
if [ -f "$cache" ] && { ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$cache" ||
                        ! grep -q "^CMAKE_CXX_COMPILER:.*clang++-$CLANG_VERSION\$" "$cache"; }; then
  log "discarding stale $BUILD"
  rm -rf "$BUILD"
fi
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fsanitize-ignorelist=$ROOT/tests/fuzz/ignorelist.txt -fno-sanitize-recover=undefined -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS${EXTRA_FLAGS:+ $EXTRA_FLAGS}"
# C++20 module scanning would need clang-scan-deps; the tree has no modules.
CC="clang-$CLANG_VERSION" CXX="clang++-$CLANG_VERSION" cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_SCAN_FOR_MODULES=OFF \
  -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCORVANE_BUILD_PYTHON=OFF \
  -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_BUILD_FUZZ=ON >/dev/null
log "building (jobs: $JOBS)"
cmake --build "$BUILD" -j "$JOBS" --target corvane_fuzz

# --- run ---------------------------------------------------------------------
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# A unit slower than a second is a finding of a long run. The few seconds
# that the test command fuzzes look for crashes and hangs only: there a
# loaded machine (a 2-core CI, a build beside it) can stall a unit of the
# targets that write files past a second, and a finding by chance would fail
# the tests. FUZZ_TIMEOUT, if set, fixes the limit in seconds.
unit_timeout="${FUZZ_TIMEOUT:-1}"
[ "$mode" = ci ] && unit_timeout="${FUZZ_TIMEOUT:-10}"

# Runs one target: the committed corpus once (a regression check), then
# $seconds of fuzzing that starts from it. New inputs go to a scratch
# folder, so the committed corpus changes only by hand.
run_target() {
  local name="$1" bin="$BUILD/tests/fuzz/fuzz_$1" corpus="$ROOT/tests/fuzz/corpus/$1"
  local findings="$BUILD/findings/$name" scratch="$BUILD/scratch/$name" out="$BUILD/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$scratch" "$(dirname "$out")"
  {
    local files=("$corpus"/*)
    if [ -e "${files[0]}" ]; then
      "$bin" -rss_limit_mb=2560 -timeout=10 "${files[@]}" >/dev/null 2>&1 ||
        { "$bin" -rss_limit_mb=2560 -timeout=10 "${files[@]}"; return 1; }
    fi
    if [ "$seconds" -gt 0 ]; then
      "$bin" -max_total_time="$seconds" -timeout="$unit_timeout" -rss_limit_mb=2560 -max_len=262144 \
        -artifact_prefix="$findings/" -print_final_stats=1 "$scratch" "$corpus"
    fi
  } >"$out" 2>&1
}

selected=("${TARGETS[@]}")
[ "$target" = all ] || selected=("$target")
log "running ${#selected[@]} target(s), corpus then ${seconds}s each, $JOBS at once"
pids=()
names=()
for name in "${selected[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 0.2; done
  run_target "$name" &
  pids+=("$!")
  names+=("$name")
done
failed=()
for i in "${!pids[@]}"; do
  name="${names[$i]}"
  log_file="$BUILD/logs/$name.log"
  if wait "${pids[$i]}"; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log_file" | tail -1)"
    log "$name: ok (${runs:-0} executions)"
  else
    failed+=("$name")
    log "$name: FAILED; output follows (inputs kept in build/fuzz/findings/$name/)"
    tail -60 "$log_file" >&2
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  log "failed: ${failed[*]}" >&2
  exit 1
fi
log "all ${#selected[@]} target(s) passed"
