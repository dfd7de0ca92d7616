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

Units compiled more than once with the same flags are checked once. Each job
writes its own dependency file; one that does not read fails its unit.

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
    """The files a make-style dependency file names, or None when it does not
    read (missing, empty, cut short): the unit is then not known to be clean."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read().replace("\\\n", " ")
    except OSError:
        return None
    target, colon, rest = text.partition(":")
    if not colon or not target.strip():
        return None
    return [p for p in rest.split() if p]


def store(path, value):
    # Written whole or not at all: a run killed mid-write leaves no cache
    # entry that a later run would have to tell from a clean one.
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(value, f)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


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

    # A unit compiled several times with the same flags (a fuzz driver, once
    # per target) is one check: the same key gives the same outcome.
    stale = [u for u in units if not cached(u)]
    todo = list({u["key"]: u for u in stale}.values())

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
            deps = read_deps(copy + ".d")
            if deps is None:
                print(f"clang-check: the dependency file of the precompiled header for {local(pch)} "
                      f"did not read; its units read the header's text themselves")
                os.unlink(copy + ".pch")
                deps = []
            deps = [d for d in deps if not d.startswith(scratch)]
        for u in members:
            u["include"], u["pch_deps"] = copy, deps

    def run(item):
        n, unit = item
        e = unit["entry"]
        # The job's own dependency file: no other job writes or reads it.
        d = os.path.join(scratch, f"unit-{n}.d")
        command = [CLANG] + unit["flags"]
        if unit["pch"]:
            command += ["-include", unit.get("include") or unit["pch"]]
        command += ["-fsyntax-only", "-fno-color-diagnostics", "-MD", "-MF", d, e["file"]]
        p = subprocess.run(command, cwd=e["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, errors="replace")
        if p.returncode == 0 and not p.stdout.strip():
            read = read_deps(d)
            if read is None:
                return e["file"], 1, f"clang-check: {local(e['file'])}: its dependency file {d} did not read\n"
            deps = [os.path.normpath(os.path.join(e["directory"], x)) for x in read]
            deps = [x for x in deps + unit.get("pch_deps", []) if not x.startswith(scratch)]
            store(os.path.join(CACHE, unit["key"]), {local(x): hashes(x) for x in dict.fromkeys(deps)})
        return e["file"], p.returncode, p.stdout

    failed, warned = [], 0
    try:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(make_pch, enumerate(groups.items())))
            for path, code, output in pool.map(run, enumerate(todo)):
                if output.strip():
                    print(output, end="" if output.endswith("\n") else "\n")
                    warned += output.count("warning: ")
                if code:
                    failed.append(local(path))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"clang-check: {len(units)} units, {len(units) - len(stale)} unchanged, {len(failed)} failed, "
          f"{warned} warnings")
    for path in failed:
        print(f"clang-check: failed: {path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
