#!/usr/bin/env bash
# Set up everything (scripts/install.sh), then run the main example.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/install.sh
exec "$ROOT/.venv/bin/python" "$ROOT/examples/main_example.py" "$@"
