#!/usr/bin/env python3
"""Compiles every unit of a GCC build's compile database with clang, syntax
only, so that a unit only one compiler accepts fails the test command without
a second full build (which does not fit CI's time).

  tools/clang-check.py [build-dir] [-j N]

GCC-only flags are dropped. Units that share a precompiled header with the
same flags get one clang precompiled header of the same text, made in a
scratch folder (clang would otherwise take GCC's .gch for its own). Generated
moc units are left out (the units that include the headers compile them), so
only the moc output that sources include must exist: tools/test.sh runs the
check after the build.

A unit that compiled without a word is remembered with the contents of every
file it read (in SONAVEL_CLANG_CHECK_CACHE, else ~/.cache/sonavel/clang-check)
and not compiled again until one of them changes. Warnings are printed and
errors fail the run.
"""

import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLANG = os.environ.get("SONAVEL_CLANG", "clang++")
GCC_ONLY = re.compile(r"^(--param=.*|-Wno-subobject-linkage)$")
CACHE = os.environ.get("SONAVEL_CLANG_CHECK_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "sonavel", "clang-check")


def split(entry):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    flags, pch = [], None
    i = 1
    while i < len(words):
        w = words[i]
        if w in ("-o", "-MF", "-MT"):
            i += 2
            continue
        if w in ("-c", "-MD", entry["file"]) or GCC_ONLY.match(w):
            i += 1
            continue
        if w == "-include" and i + 1 < len(words) and words[i + 1].endswith("cmake_pch.hxx"):
            pch = words[i + 1]
            i += 2
            continue
        flags.append(w)
        i += 1
    return flags, pch


def object_of(entry):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    return words[words.index("-o") + 1] if "-o" in words else ""


def is_search(flags, i):
    return flags[i].startswith(("-I", "-D")) or flags[i] in ("-isystem",) or (i and flags[i - 1] == "-isystem")


class Hashes:
    def __init__(self):
        self.known = {}

    def __call__(self, path):
        if path not in self.known:
            try:
                with open(path, "rb") as f:
                    self.known[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.known[path] = None
        return self.known[path]


def read_deps(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read().replace("\\\n", " ")
    return [p for p in text.split(":", 1)[1].split() if p]


def main(argv):
    build = os.path.join(ROOT, "build")
    jobs = os.cpu_count() or 2
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "-j":
            jobs = int(args.pop(0))
        else:
            build = os.path.abspath(a)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    entries = [e for e in entries if not re.search(r"(_autogen/mocs_compilation\.cpp|cmake_pch\.hxx\.cxx)$", e["file"])]
    # Units the build did not compile (the benchmarks, which the test
    # command does not build) lack their generated moc and resource files.
    entries = [e for e in entries if os.path.exists(os.path.join(e["directory"], object_of(e)))]
    version = subprocess.run([CLANG, "--version"], stdout=subprocess.PIPE, text=True).stdout
    os.makedirs(CACHE, exist_ok=True)
    hashes = Hashes()

    def local(path):
        return os.path.relpath(path, ROOT) if path.startswith(ROOT + "/") else path

    units = []
    for e in entries:
        flags, pch = split(e)
        key_text = version + "\n" + "\n".join([local(e["file"]), local(pch or "")] + flags).replace(ROOT, "@")
        units.append({"entry": e, "flags": flags, "pch": pch,
                      "key": hashlib.sha256(key_text.encode()).hexdigest()})

    def cached(unit):
        try:
            with open(os.path.join(CACHE, unit["key"]), encoding="utf-8") as f:
                stored = json.load(f)
        except (OSError, ValueError):
            return False
        return all(hashes(p if os.path.isabs(p) else os.path.join(ROOT, p)) == h for p, h in stored.items())

    todo = [u for u in units if not cached(u)]

    # One clang precompiled header for each header and set of flags (search
    # folders and definitions aside: a unit's own are added to the header's).
    groups = {}
    for u in todo:
        if u["pch"]:
            shape = tuple(f for i, f in enumerate(u["flags"]) if not is_search(u["flags"], i))
            groups.setdefault((u["pch"], shape), []).append(u)
    scratch = tempfile.mkdtemp(prefix="sonavel-clang-check-")

    def make_pch(item):
        n, ((pch, shape), members) = item
        copy = os.path.join(scratch, str(n), "cmake_pch.hxx")
        os.makedirs(os.path.dirname(copy))
        shutil.copyfile(pch, copy)
        search, seen = [], set()
        defines = None
        for u in members:
            flags = u["flags"]
            mine = set()
            for i, f in enumerate(flags):
                if f.startswith("-D"):
                    mine.add(f)
                elif is_search(flags, i) and f != "-isystem":
                    word = ("-isystem" if i and flags[i - 1] == "-isystem" else "", f)
                    if word not in seen:
                        seen.add(word)
                        search += [w for w in word if w]
            defines = mine if defines is None else defines & mine
        command = [CLANG] + list(shape) + sorted(defines) + search + [
            "-Wno-pragma-system-header-outside-header", "-x", "c++-header", copy, "-o", copy + ".pch",
            "-MD", "-MF", copy + ".d"]
        p = subprocess.run(command, cwd=members[0]["entry"]["directory"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, errors="replace")
        if p.returncode:
            # Each unit then reads the header's text itself.
            print(f"clang-check: no precompiled header for {local(pch)}:\n{p.stdout}")
            deps = []
        else:
            deps = [d for d in read_deps(copy + ".d") if not d.startswith(scratch)]
        for u in members:
            u["include"], u["pch_deps"] = copy, deps

    def run(unit):
        e = unit["entry"]
        d = os.path.join(scratch, unit["key"] + ".d")
        command = [CLANG] + unit["flags"]
        if unit["pch"]:
            command += ["-include", unit.get("include") or unit["pch"]]
        command += ["-fsyntax-only", "-fno-color-diagnostics", "-MD", "-MF", d, e["file"]]
        p = subprocess.run(command, cwd=e["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, errors="replace")
        if p.returncode == 0 and not p.stdout.strip():
            deps = [os.path.normpath(os.path.join(e["directory"], x)) for x in read_deps(d)]
            deps = [x for x in deps + unit.get("pch_deps", []) if not x.startswith(scratch)]
            stored = {local(x): hashes(x) for x in dict.fromkeys(deps)}
            with open(os.path.join(CACHE, unit["key"]), "w", encoding="utf-8") as f:
                json.dump(stored, f)
        return e["file"], p.returncode, p.stdout

    failed, warned = [], 0
    try:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(make_pch, enumerate(groups.items())))
            for path, code, output in pool.map(run, todo):
                if output.strip():
                    print(output, end="" if output.endswith("\n") else "\n")
                    warned += output.count("warning: ")
                if code:
                    failed.append(local(path))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"clang-check: {len(units)} units, {len(units) - len(todo)} unchanged, {len(failed)} failed, "
          f"{warned} warnings")
    for path in failed:
        print(f"clang-check: failed: {path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
