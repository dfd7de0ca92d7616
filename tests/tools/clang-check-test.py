#!/usr/bin/env python3
"""tools/clang-check.py against a fake build folder, through a clang wrapper
named by SONAVEL_CLANG, with an empty check cache.

The folder's compile database names one unit eight times with the same flags
(as the fuzz driver is, once per target) beside two others. Each case's
wrapper handles the dependency file its own way; the check must end with its
summary and the status the case expects, never a traceback.

Usage: clang-check-test.py <tools/clang-check.py>
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

# Empties the dependency file, waits, then compiles: a job reading another
# job's file meanwhile finds it empty.
LATE = """#!/bin/sh
prev=""
for a in "$@"; do [ "$prev" = "-MF" ] && : > "$a"; prev="$a"; done
sleep 0.3
exec {clang} "$@"
"""
# Compiles, then leaves the dependency file empty.
EMPTIED = """#!/bin/sh
{clang} "$@" || exit $?
prev=""
for a in "$@"; do [ "$prev" = "-MF" ] && : > "$a"; prev="$a"; done
exit 0
"""

CASES = [
    # name, wrapper, expected status, text the output must hold
    ("a late dependency file", LATE, 0, "clang-check: 10 units, 0 unchanged, 0 failed"),
    ("an empty dependency file", EMPTIED, 1, "did not read"),
]


def make_build(root):
    build = os.path.join(root, "build")
    os.makedirs(os.path.join(build, "obj"))
    entries = []
    sources = {"shared.cpp": 8, "a.cpp": 1, "b.cpp": 1}
    n = 0
    for name, times in sources.items():
        path = os.path.join(root, name)
        with open(path, "w") as f:
            f.write('#include "common.h"\nint %s_f() { return common(); }\n' % name[:-4])
        for _ in range(times):
            obj = f"obj/{n}.o"
            open(os.path.join(build, obj), "w").close()
            entries.append({"directory": build, "file": path,
                            "command": f"/usr/bin/c++ -std=c++20 -I{root} -MD -MF {obj}.d -o {obj} -c {path}"})
            n += 1
    with open(os.path.join(root, "common.h"), "w") as f:
        f.write("inline int common() { return 1; }\n")
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    return build


def main(check):
    clang = shutil.which("clang++")
    if not clang:
        print("clang-check-test: no clang++ on PATH")
        return 1
    failures = 0
    for name, wrapper, status, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            build = make_build(root)
            script = os.path.join(root, "clang")
            with open(script, "w") as f:
                f.write(wrapper.format(clang=clang))
            os.chmod(script, 0o755)
            env = dict(os.environ, SONAVEL_CLANG=script, SONAVEL_CLANG_CHECK_CACHE=os.path.join(root, "cache"))
            p = subprocess.run([sys.executable, check, build, "-j", "8"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=300)
            ok = p.returncode == status and expected in p.stdout and "Traceback" not in p.stdout
            ok = ok and "clang-check: 10 units" in p.stdout
            print(f"{'ok' if ok else 'FAILED'}: {name} (status {p.returncode})")
            if not ok:
                print(p.stdout)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
