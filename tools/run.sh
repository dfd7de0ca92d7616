#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# Usage: tools/run.sh [program arguments]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${SONAVEL_BUILD_DIR:-$ROOT/build}"
"$ROOT/tools/setup.sh" --no-build
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" -j "$(nproc)" --target sonavel
# Links and action files opened on the desktop reach this build.
"$ROOT/tools/install-desktop.sh" "$BUILD/project/shell/main/sonavel" || echo "run: desktop registration failed" >&2
exec "$BUILD/project/shell/main/sonavel" "$@"
