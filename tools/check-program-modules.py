#!/usr/bin/env python3
"""Fails when the program's own target leaves out a module it opens.

tools/run.sh builds only the target `sonavel`. Libraries the program opens
with dlopen and helpers it starts are not in its link graph, so a test build
(which builds everything) never misses them while a user's build can. This
asks ninja for every command that building `sonavel` from nothing runs, and
checks:
- that one of them writes each module the build declares
  (program-modules.txt, written by sonavel_program_module), that each is
  there, a library among them loads and a program among them can run;
- that every shared library and program the build links into lib/, beside
  the program's libraries, is either written by one of them or declared as
  used by tests only (test-only-modules.txt, written by
  sonavel_test_only_module; every folder's own library is): a module wired
  some other way (a plain add_dependencies) fails here instead of passing
  unnoticed.

Usage: tools/check-program-modules.py <build> [target]
"""

import ctypes
import os
import re
import subprocess
import sys

# Where every shared library and helper program lands (the top-level
# CMakeLists.txt's CMAKE_LIBRARY_OUTPUT_DIRECTORY).
LIB_FOLDER = "lib"
# The ninja rules CMake links libraries and programs with:
# <LANG>_<KIND>_LINKER__<target>_<configuration>.
LINK_RULE = re.compile(r"_(?:SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)_LINKER__(.+)_[A-Za-z]*$")
OUTPUT = re.compile(r"(?:^|\s)-o\s+(\"[^\"]*\"|'[^']*'|\S+)")


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, "-t", *args],
                          check=True, capture_output=True, text=True).stdout


def listed(build, name):
    with open(os.path.join(build, name), encoding="utf-8") as f:
        return [os.path.normpath(line.strip()) for line in f if line.strip()]


def written(build, commands):
    """Every file a -o of the commands writes, as an absolute path."""
    return {os.path.normpath(os.path.join(build, m.group(1).strip("\"'")))
            for m in OUTPUT.finditer(commands)}


def linked_into_lib(build):
    """{file: target} of every library and program the build links into lib/."""
    folder = os.path.join(build, LIB_FOLDER)
    found = {}
    for line in ninja(build, "targets", "all").splitlines():
        path, _, rule = line.rpartition(": ")
        m = LINK_RULE.search(rule)
        path = os.path.normpath(os.path.join(build, path))
        if m and os.path.dirname(path) == folder:
            found[path] = m.group(1)
    return found


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    target = sys.argv[2] if len(sys.argv) > 2 else "sonavel"
    try:
        modules = listed(build, "program-modules.txt")
        test_only = set(listed(build, "test-only-modules.txt"))
    except OSError as e:
        print(f"check-program-modules: {e} (configure the build again)", file=sys.stderr)
        return 1
    built = written(build, ninja(build, "commands", target))
    status = 0
    for module in modules:
        relative = os.path.relpath(module, build)
        if module not in built:
            print(f"check-program-modules: building `{target}` does not build {relative}, "
                  f"which the program opens at run time", file=sys.stderr)
            status = 1
            continue
        if not os.path.exists(module):
            print(f"check-program-modules: {relative} is not built", file=sys.stderr)
            status = 1
        elif module.endswith(".so"):
            try:
                ctypes.CDLL(module, mode=os.RTLD_NOW | os.RTLD_LOCAL)
            except OSError as e:
                print(f"check-program-modules: {relative} does not load: {e}", file=sys.stderr)
                status = 1
        elif not os.access(module, os.X_OK):
            print(f"check-program-modules: {relative} cannot be run", file=sys.stderr)
            status = 1
    in_lib = linked_into_lib(build)
    for path, name in sorted(in_lib.items()):
        if path in built or path in test_only or path in modules:
            continue
        relative = os.path.relpath(path, build)
        print(f"check-program-modules: {relative} (target {name}) lands in {LIB_FOLDER}/, "
              f"but building `{target}` does not build it and it is not declared test-only.\n"
              f"  If the program opens or starts it, declare it with "
              f"sonavel_program_module({name} OPENED_BY <the libraries that open it>) "
              f"rather than a plain add_dependencies;\n"
              f"  if only tests, benches or fuzzers use it, declare it with "
              f"sonavel_test_only_module({name}) (both in cmake/Sonavel.cmake).", file=sys.stderr)
        status = 1
    if status == 0:
        alone = sum(1 for path in in_lib if path not in built)
        print(f"check-program-modules: `{target}` builds all {len(modules)} of its run-time modules; "
              f"of the {len(in_lib)} libraries and programs in {LIB_FOLDER}/, it builds "
              f"{len(in_lib) - alone} and {alone} are declared test-only")
    return status


if __name__ == "__main__":
    sys.exit(main())
