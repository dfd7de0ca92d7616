#!/usr/bin/env bash
# Installs what is missing, builds what the tests run, and runs every test:
# a check that the program's target builds what the program opens, the test
# executables, every fuzz target once over its seeds, and (in the
# GCC build) a clang syntax pass over every unit (tools/clang-check.py), so
# that a unit one of the two compilers rejects fails here.
# Usage: tools/test.sh [--clang] [ctest arguments...]
# The tests run shuffled with a seed printed at the start (and again after a
# failure); SONAVEL_TEST_SEED=<seed> runs them in that order again.
# --clang: the same with clang, in its own build tree (build-clang), for
# faults only one compiler shows at run time; it doubles the build, so it is
# not part of the plain command.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CHECK_CLANG=1
if [ "${1:-}" = "--clang" ]; then
  shift
  export CC=clang CXX=clang++
  BUILD="${SONAVEL_BUILD_DIR:-$ROOT/build-clang}"
  CHECK_CLANG=0
else
  BUILD="${SONAVEL_BUILD_DIR:-$ROOT/build}"
fi
SONAVEL_BUILD_TARGET=sonavel_tests "$ROOT/tools/setup.sh" "$BUILD"
status=0
# The program's own target (what tools/run.sh builds) builds every module
# the program opens at run time.
python3 "$ROOT/tools/check-program-modules.py" "$BUILD" || status=1
if [ "$CHECK_CLANG" = 1 ]; then
  start=$SECONDS
  python3 "$ROOT/tools/clang-check.py" "$BUILD" || status=1
  echo "clang-check: $((SECONDS - start)) s"
fi
# Every GoogleTest executable runs its tests shuffled, in this run's order;
# SONAVEL_TEST_SEED (1 to 99999) replays a run's order.
seed="${SONAVEL_TEST_SEED:-$((RANDOM % 99999 + 1))}"
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed"
replay="tests: shuffled with seed $seed; replay with SONAVEL_TEST_SEED=$seed tools/test.sh"
echo "$replay"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" "$@" || { status=1; echo "$replay"; }
exit $status
