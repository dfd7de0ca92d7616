#!/usr/bin/env bash
# Installs what is missing, builds what the tests run, and runs every test.
# Usage: tools/test.sh [--clang] [ctest arguments...]
# --clang: the same with clang, in its own build tree (build-clang), for
# faults only one compiler shows; it doubles the build, so it is not part of
# the plain command.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--clang" ]; then
  shift
  export CC=clang CXX=clang++
  BUILD="${SONAVEL_BUILD_DIR:-$ROOT/build-clang}"
else
  BUILD="${SONAVEL_BUILD_DIR:-$ROOT/build}"
fi
SONAVEL_BUILD_TARGET=sonavel_tests "$ROOT/tools/setup.sh" "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
