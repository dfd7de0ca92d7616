#!/usr/bin/env bash
# Installs what is missing, builds what the tests run, and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${SONAVEL_BUILD_DIR:-$ROOT/build}"
SONAVEL_BUILD_TARGET=sonavel_tests "$ROOT/tools/setup.sh" "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
