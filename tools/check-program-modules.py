#!/usr/bin/env python3
"""Fails when the program's own target leaves out a module it opens.

tools/run.sh builds only the target `sonavel`. Libraries the program opens
with dlopen and helpers it starts are not in its link graph, so a test build
(which builds everything) never misses them while a user's build can. This
reads the modules the build declares (program-modules.txt, written by
sonavel_program_module), asks ninja for every command that building
`sonavel` from nothing runs, and checks that one of them writes each module;
then that each module is there and a library among them loads.

Usage: tools/check-program-modules.py <build> [target]
"""

import ctypes
import os
import subprocess
import sys


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    target = sys.argv[2] if len(sys.argv) > 2 else "sonavel"
    listing = os.path.join(build, "program-modules.txt")
    try:
        with open(listing, encoding="utf-8") as f:
            modules = [line.strip() for line in f if line.strip()]
    except OSError as e:
        print(f"check-program-modules: {e}", file=sys.stderr)
        return 1
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", target],
                              check=True, capture_output=True, text=True).stdout
    status = 0
    for module in modules:
        relative = os.path.relpath(module, build)
        if not any(f"-o {relative}" in line or f"-o {module}" in line for line in commands.splitlines()):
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
    if status == 0:
        print(f"check-program-modules: `{target}` builds all {len(modules)} of its run-time modules")
    return status


if __name__ == "__main__":
    sys.exit(main())
