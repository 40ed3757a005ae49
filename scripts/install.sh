#!/usr/bin/env bash
# Sets up everything corvane needs on Debian 12 or 13 and installs the module
# into .venv. Safe to run repeatedly: each step is skipped when already done,
# and the module rebuild is incremental (build/py is kept between runs).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

export DEBIAN_FRONTEND=noninteractive
JOBS="$(nproc 2>/dev/null || echo 2)"
VENV="$ROOT/.venv"
REQUIREMENTS="$ROOT/requirements-dev.txt"

log() { printf '[install] %s\n' "$*"; }

# --- privileges --------------------------------------------------------------
AS_ROOT=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    AS_ROOT=(sudo env DEBIAN_FRONTEND=noninteractive)
  fi
fi
as_root() { "${AS_ROOT[@]}" "$@"; }

# --- system packages -----------------------------------------------------------
APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev xtensor-dev rapidjson-dev libssl-dev zlib1g-dev libcurl4-openssl-dev
  libcpp-httplib-dev  # the loopback servers of the C++ tests
)

is_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = "installed" ]
}

# We need Boost >= 1.81 (boost::unordered_flat_map). Judge by the headers
# actually present rather than by package name: Debian 12 ships it as
# libboost1.81-dev, Debian 13 as the default libboost-dev.
boost_headers_ok() {
  local v
  v="$(sed -n 's/^#define BOOST_VERSION \([0-9][0-9]*\).*/\1/p' /usr/include/boost/version.hpp 2>/dev/null || true)"
  [ -n "$v" ] && [ "$v" -ge 108100 ]
}

candidate_of() {
  apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { print $2; exit }'
}

# Needs fresh apt lists. Prefers the distribution's default Boost when it is
# new enough, else the oldest versioned package that is (1.81 on Debian 12).
pick_boost_package() {
  local cand name minor
  cand="$(candidate_of libboost-dev)"
  if [ -n "$cand" ] && [ "$cand" != "(none)" ] && dpkg --compare-versions "$cand" ge 1.81; then
    echo libboost-dev
    return
  fi
  for name in $(apt-cache pkgnames libboost1. | grep -E '^libboost1\.[0-9]+-dev$' | sort -V); do
    minor="${name#libboost1.}"
    minor="${minor%-dev}"
    [ "$minor" -ge 81 ] || continue
    cand="$(candidate_of "$name")"
    if [ -n "$cand" ] && [ "$cand" != "(none)" ]; then
      echo "$name"
      return
    fi
  done
  return 1
}

PYTHON="${PYTHON:-python3}"

# The venv and the extension need ensurepip and Python.h; pyenv builds have
# both, Debian's own python3 only with python3-venv and python3-dev.
python_ready() {
  "$PYTHON" - <<'PY' >/dev/null 2>&1
import ensurepip, os, sysconfig
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
PY
}

missing=()
for p in "${APT_PACKAGES[@]}"; do
  is_installed "$p" || missing+=("$p")
done
if ! python_ready; then
  missing+=(python3-venv python3-dev)
fi
if [ "${#missing[@]}" -gt 0 ] || ! boost_headers_ok; then
  if [ "$(id -u)" -ne 0 ] && [ "${#AS_ROOT[@]}" -eq 0 ]; then
    log "need root (or sudo) to install: ${missing[*]:-} boost>=1.81" >&2
    exit 1
  fi
  log "apt-get update"
  as_root apt-get update -q
  if ! boost_headers_ok; then
    boost_pkg="$(pick_boost_package)" || { log "no Boost >= 1.81 package found in apt" >&2; exit 1; }
    missing+=("$boost_pkg")
  fi
  log "apt-get install ${missing[*]}"
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
  boost_headers_ok || { log "Boost >= 1.81 headers still missing after install" >&2; exit 1; }
else
  log "system packages already installed"
fi

# --- virtual environment -------------------------------------------------------
"$PYTHON" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 11) else 1)' || {
  log "$PYTHON is older than 3.11" >&2
  exit 1
}

if [ -x "$VENV/bin/python" ] && "$VENV/bin/python" -c 'import sys' >/dev/null 2>&1; then
  log "using existing $VENV"
else
  log "creating $VENV with $("$PYTHON" -c 'import sys; print(sys.executable, sys.version.split()[0])')"
  rm -rf "$VENV"
  "$PYTHON" -m venv "$VENV"
  # A build tree configured for another interpreter would be reused otherwise.
  rm -rf "$ROOT/build/py"
fi

PIP=("$VENV/bin/python" -m pip --disable-pip-version-check)
stamp="$VENV/.requirements.sha256"
want="$(sha256sum "$REQUIREMENTS" | cut -d' ' -f1)"
if [ "$(cat "$stamp" 2>/dev/null || true)" != "$want" ]; then
  log "pip install -r requirements-dev.txt"
  "${PIP[@]}" install -r "$REQUIREMENTS"
  echo "$want" >"$stamp"
else
  log "pinned requirements already installed"
fi

# --- build and install the module ----------------------------------------------
# CMake refuses a cache made for another source folder (e.g. a moved checkout).
cache="$ROOT/build/py/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$cache"; then
  log "discarding build/py configured for another folder"
  rm -rf "$ROOT/build/py"
fi

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$JOBS}"
log "building and installing corvane into $VENV (jobs: $CMAKE_BUILD_PARALLEL_LEVEL)"
"${PIP[@]}" install --no-build-isolation "$ROOT"

"$VENV/bin/python" -c 'import corvane; print("[install] corvane", corvane.__version__, "ready")'
