#!/bin/sh
# Runs each suite of a GoogleTest program in a process of its own. Under the
# thread sanitizer a fork (a test starting sox) leaves the sanitizer's lock
# records wrong for the rest of the process, so later suites would report
# races that are not there.
program=$1
shift
suites=$("$program" --gtest_list_tests 2>/dev/null | sed -n 's/^\([^ #][^ ]*\)\.\( .*\)\{0,1\}$/\1/p')
if [ -z "$suites" ]; then
    echo "suites-apart: $program lists no suites" >&2
    exit 1
fi
status=0
for suite in $suites; do
    "$program" --gtest_filter="$suite.*" "$@" || status=1
done
exit $status
