#!/usr/bin/env bash
# One command for everything: set up (scripts/install.sh), then run the C++
# tests (ctest on build/cpp), the fuzz targets over their corpora
# (scripts/fuzz.sh --ci) and the Python tests (pytest in .venv).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/install.sh

JOBS="$(nproc 2>/dev/null || echo 2)"
BUILD="$ROOT/build/cpp"

# CMake refuses a cache made for another source folder or generator.
cache="$BUILD/CMakeCache.txt"
if [ -f "$cache" ] && { ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$cache" ||
                        ! grep -qxF "CMAKE_GENERATOR:INTERNAL=Ninja" "$cache"; }; then
  echo "[test] discarding stale $BUILD"
  rm -rf "$BUILD"
fi

echo "[test] C++ build"
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_BUILD_TESTS=ON \
  -DCORVANE_BUILD_PYTHON=OFF
cmake --build "$BUILD" -j "$JOBS"

echo "[test] C++ tests"
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$JOBS"

# Every reader of outside data over its committed corpus, plus a few
# seconds of fuzzing each; scripts/fuzz.sh alone runs them long.
echo "[test] fuzz targets"
bash "$ROOT/scripts/fuzz.sh" --ci

# pytest exits 5 when it collects nothing; set -e turns that into a failure,
# which is what we want: an empty suite is a broken suite.
echo "[test] Python tests"
"$ROOT/.venv/bin/python" -m pytest "$ROOT/tests/python" -q
