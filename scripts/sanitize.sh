#!/usr/bin/env bash
# Builds and runs both test suites under AddressSanitizer and
# UndefinedBehaviorSanitizer: the C++ tests (build/asan-cpp, ctest) and the
# Python tests against a sanitized module (build/asan-py, pytest). Exits
# non-zero on any test failure or sanitizer report.
#
#   bash scripts/sanitize.sh [--cpp-only | --python-only] [--skip-install] [PYTEST ARGS...]
#
# Arguments the script does not know go to pytest (after `--`, everything
# does), e.g. `bash scripts/sanitize.sh --python-only -k solver`.
# CTEST_ARGS, if set, is split into extra ctest arguments (e.g. "-R Json");
# SANITIZE_JOBS, if set, fixes the number of build jobs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

usage() { sed -n '2,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

run_cpp=1
run_py=1
install=1
pytest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cpp-only) run_py=0 ;;
    --python-only) run_cpp=0 ;;
    --skip-install) install=0 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; pytest_args+=("$@"); break ;;
    *) pytest_args+=("$1") ;;
  esac
  shift
done
if [ "$run_cpp" -eq 0 ] && [ "$run_py" -eq 0 ]; then
  echo "[sanitize] --cpp-only and --python-only exclude each other" >&2
  exit 2
fi
if [ "$run_py" -eq 0 ] && [ "${#pytest_args[@]}" -gt 0 ]; then
  echo "[sanitize] pytest arguments given with --cpp-only: ${pytest_args[*]}" >&2
  exit 2
fi

log() { printf '[sanitize] %s\n' "$*"; }

if [ "$install" -eq 1 ]; then
  bash scripts/install.sh
fi

JOBS="$(nproc 2>/dev/null || echo 2)"
# An instrumented compile of the heavier module sources peaks at 3-4 GiB, so
# build jobs are also bounded by the memory free when each build starts
# (others may be compiling too). SANITIZE_JOBS overrides both bounds.
build_jobs() {
  if [ -n "${SANITIZE_JOBS:-}" ]; then
    echo "$SANITIZE_JOBS"
    return
  fi
  local avail_kb j
  avail_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)"
  j=$(( ${avail_kb:-0} / (4 * 1024 * 1024) ))
  [ "$j" -ge 1 ] || j=1
  [ "$j" -le "$JOBS" ] || j="$JOBS"
  echo "$j"
}

VENV_PY="$ROOT/.venv/bin/python"
# Generous per-test limits: instrumented code runs several times slower, but
# nothing may hang.
TEST_TIMEOUT=900

# -fno-sanitize-recover turns every undefined-behaviour finding into an abort,
# so it fails the test that caused it. _GLIBCXX_ASSERTIONS adds libstdc++'s
# cheap bounds checks (operator[], front() on empty ...) that ASan misses
# inside a container's capacity; it does not change the ABI.
SAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS"
SAN_LINK="-fsanitize=address,undefined"

# A report fails the process that made it. ASan also writes its reports to
# files, and each suite's output is kept and searched for UBSan's (whose
# runtime ignores log_path when linked beside ASan): a report from a child
# process whose exit status nobody checks must still fail the run.
LOGS="$ROOT/build/asan-logs"
UBSAN_OPTIONS_BASE="print_stacktrace=1:halt_on_error=1"

# Discards a build tree made for another source folder or generator.
fresh_tree() {
  local dir="$1" cache="$1/CMakeCache.txt"
  if [ -f "$cache" ] && { ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$cache" ||
                          ! grep -qxF "CMAKE_GENERATOR:INTERNAL=Ninja" "$cache"; }; then
    log "discarding stale $dir"
    rm -rf "$dir"
  fi
}

configure() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$SAN_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$SAN_LINK" \
    -DCMAKE_SHARED_LINKER_FLAGS="$SAN_LINK" \
    -DCMAKE_MODULE_LINKER_FLAGS="$SAN_LINK" \
    "$@"
}

# Runs a command with its output also kept in file $1; returns its status.
run_logged() {
  local out="$1" rc
  shift
  set +e
  "$@" 2>&1 | tee "$out"
  rc="${PIPESTATUS[0]}"
  set -e
  return "$rc"
}

# Prints every ASan report written under directory $1 and every UBSan
# finding in output file $2; fails if there is one.
check_reports() {
  local dir="$1" out="$2" suite="$3" found=0 f
  for f in "$dir"/*; do
    [ -e "$f" ] || continue
    found=1
    echo "===== $f"
    cat "$f"
  done
  if grep -E ': runtime error: ' "$out" >/dev/null 2>&1; then
    found=1
    echo "===== undefined behaviour reported in $out:"
    grep -E ': runtime error: ' "$out"
  fi
  if [ "$found" -eq 1 ]; then
    log "$suite: sanitizer reports above" >&2
    return 1
  fi
}

failed=()

# --- C++ suite -----------------------------------------------------------------
if [ "$run_cpp" -eq 1 ]; then
  BUILD="$ROOT/build/asan-cpp"
  fresh_tree "$BUILD"
  configure "$BUILD" -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_PYTHON=OFF
  jobs="$(build_jobs)"
  log "C++ build ($BUILD, jobs: $jobs)"
  cmake --build "$BUILD" -j "$jobs" --target corvane_core_tests

  cpp_logs="$LOGS/cpp"
  rm -rf "$cpp_logs"
  mkdir -p "$cpp_logs"
  # Leaks count here: the binary and the library are all ours. The solver
  # commands the tests start are Python scripts and inherit these options
  # harmlessly (the interpreter is not instrumented).
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1:log_path=$cpp_logs/asan"
  export UBSAN_OPTIONS="$UBSAN_OPTIONS_BASE"
  log "C++ tests"
  extra=()
  # shellcheck disable=SC2206 # CTEST_ARGS is meant to be split into words
  [ -n "${CTEST_ARGS:-}" ] && extra=($CTEST_ARGS)
  cpp_ok=1
  run_logged "$LOGS/cpp.log" ctest --test-dir "$BUILD" --output-on-failure --no-tests=error \
    --timeout "$TEST_TIMEOUT" -j "$JOBS" "${extra[@]}" || cpp_ok=0
  unset ASAN_OPTIONS UBSAN_OPTIONS
  check_reports "$cpp_logs" "$LOGS/cpp.log" "C++ suite" || cpp_ok=0
  [ "$cpp_ok" -eq 1 ] || failed+=("C++ suite")
fi

# --- Python suite ----------------------------------------------------------------
if [ "$run_py" -eq 1 ]; then
  BUILD="$ROOT/build/asan-py"
  fresh_tree "$BUILD"
  # A tree configured for another interpreter (a rebuilt .venv) is discarded.
  py_id="$("$VENV_PY" -c 'import sys; print(sys.executable, sys.version)')"
  if [ -f "$BUILD/CMakeCache.txt" ] && [ "$(cat "$BUILD/.python-id" 2>/dev/null || true)" != "$py_id" ]; then
    log "discarding $BUILD configured for another interpreter"
    rm -rf "$BUILD"
  fi
  # Plain CMake rather than pip: the sanitized module must not replace the
  # one installed in .venv, which others use.
  configure "$BUILD" -DCORVANE_BUILD_PYTHON=ON -DCORVANE_BUILD_TESTS=OFF \
    -DPython_EXECUTABLE="$VENV_PY" \
    -Dpybind11_DIR="$("$VENV_PY" -m pybind11 --cmakedir)"
  printf '%s\n' "$py_id" >"$BUILD/.python-id"
  jobs="$(build_jobs)"
  log "Python module build ($BUILD, jobs: $jobs)"
  cmake --build "$BUILD" -j "$jobs" --target corvane

  # The interpreter is not instrumented, so the ASan runtime must be loaded
  # before anything else; the UBSan runtime comes in as the module's
  # dependency. libstdc++ is preloaded with it because ASan looks up the real
  # __cxa_throw when it starts, and the interpreter does not link libstdc++:
  # without it the first C++ exception stops the process.
  # CPython keeps some memory for good at exit, so leaks are not checked here.
  # PYTHONMALLOC=malloc routes Python objects through ASan's allocator too, so
  # overruns into them are caught. abort_on_error makes a report end in
  # SIGABRT, on which pytest's faulthandler prints the Python stack, naming
  # the test. All of this reaches the solver commands the tests start (Python
  # scripts, not instrumented), which run fine with it.
  preload=""
  for lib in libasan.so libstdc++.so; do
    path="$(g++ -print-file-name="$lib")"
    if [ ! -e "$path" ]; then
      log "cannot find $lib (g++ -print-file-name gave $path)" >&2
      exit 1
    fi
    preload="$preload${preload:+:}$path"
  done
  py_logs="$LOGS/py"
  rm -rf "$py_logs"
  mkdir -p "$py_logs"
  san_env=(
    env
    LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}"
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:check_initialization_order=1:detect_stack_use_after_return=1:log_path=$py_logs/asan"
    UBSAN_OPTIONS="$UBSAN_OPTIONS_BASE:abort_on_error=1"
    PYTHONMALLOC=malloc
    PYTHONPATH="$BUILD${PYTHONPATH:+:$PYTHONPATH}"
  )

  # The installed (unsanitized) module must not be the one under test.
  where="$("${san_env[@]}" "$VENV_PY" -c 'import corvane; print(corvane.__file__)')" || {
    log "the sanitized module does not import" >&2
    check_reports "$py_logs" /dev/null "Python suite" || true
    exit 1
  }
  case "$where" in
    "$BUILD"/corvane*.so) log "testing $where" ;;
    *) log "imported $where, not the sanitized module in $BUILD" >&2; exit 1 ;;
  esac

  timeout_args=()
  if "$VENV_PY" -c 'import pytest_timeout' >/dev/null 2>&1; then
    timeout_args=(--timeout "$TEST_TIMEOUT")
  fi
  log "Python tests"
  py_ok=1
  # --capture=sys leaves file descriptor 2 alone: pytest's default capture
  # would swallow a report written there by a process that then dies.
  rc=0
  run_logged "$LOGS/py.log" "${san_env[@]}" "$VENV_PY" -m pytest "$ROOT/tests/python" -q \
    --capture=sys "${timeout_args[@]}" "${pytest_args[@]}" || rc=$?
  case "$rc" in
    0) ;;
    # An empty run is a broken suite or a filter that matches nothing;
    # either way nothing was checked.
    5) log "pytest ran no test${pytest_args[*]:+ (arguments: ${pytest_args[*]})}" >&2; py_ok=0 ;;
    *) py_ok=0 ;;
  esac
  check_reports "$py_logs" "$LOGS/py.log" "Python suite" || py_ok=0
  [ "$py_ok" -eq 1 ] || failed+=("Python suite")
fi

if [ "${#failed[@]}" -gt 0 ]; then
  log "FAILED: ${failed[*]}" >&2
  exit 1
fi
log "no sanitizer reports, all tests passed"
