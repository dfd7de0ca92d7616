#!/usr/bin/env python3
"""Checks the library layering the build states.

Each library folder states its dependencies once, in its CMakeLists.txt
(`sonavel_library(<name> DEPS ...)` and any further `target_link_libraries`
of the library itself). This script maps every root-relative include under
platform/ and project/ to the library that owns the included file and fails
when that library is neither the includer's own nor one it links, directly
or through the libraries it links. It also checks that every class name
made from a literal (`create<Base>(QStringLiteral("Name"))`) is registered
somewhere, since a missing one is only a null pointer at run time.

  tools/check-layering.py            check; exit 1 with the breaches
  tools/check-layering.py --table    print the layer table of
                                     docs/architecture.md, section 2
  tools/check-layering.py --doc      also fail when that table is stale
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_ROOTS = ("platform", "project", "plugin-builder")
DOC = os.path.join(ROOT, "docs", "architecture.md")
TABLE_BEGIN = "<!-- layer table: tools/check-layering.py --table -->"
TABLE_END = "<!-- end of layer table -->"


def calls(text, name):
    """The argument words of each `name(...)` call in a CMake file."""
    for m in re.finditer(r"\b" + re.escape(name) + r"\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        body = re.sub(r"#[^\n]*", "", text[m.end():i - 1])
        yield body.split()


def libraries():
    """{library: (folder, [direct project dependencies], [header-only ones])},
    from the CMake files, and every folder with a CMake file (a folder that
    makes no library holds programs, which the check leaves alone)."""
    found = {}
    extra = {}
    headers = {}
    global CMAKE_FOLDERS
    CMAKE_FOLDERS = set()
    for top in SOURCE_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            if "CMakeLists.txt" not in files:
                continue
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                text = f.read()
            rel = os.path.relpath(folder, ROOT)
            CMAKE_FOLDERS.add(rel)
            for words in calls(text, "sonavel_uses_headers"):
                headers.setdefault(words[0], []).extend(words[1:])
            for words in calls(text, "sonavel_library"):
                deps = []
                if "DEPS" in words:
                    for w in words[words.index("DEPS") + 1:]:
                        if w in ("SOURCES", "NO_PCH", "ALONE"):
                            break
                        deps.append(w)
                found[words[0]] = (rel, deps)
            for words in calls(text, "add_library"):
                if words and not words[0].endswith("_objects"):
                    found.setdefault(words[0], (rel, []))
            for words in calls(text, "target_link_libraries"):
                if words and not words[0].endswith("_objects"):
                    extra.setdefault(words[0], []).extend(
                        w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    result = {}
    for name, (folder, deps) in found.items():
        deps = deps + extra.get(name, [])
        result[name] = (folder, [d for d in dict.fromkeys(deps) if d in found and d != name],
                        [d for d in dict.fromkeys(headers.get(name, [])) if d in found])
    return result


CMAKE_FOLDERS = set()


def closure(libs):
    memo = {}

    def reach(name):
        if name not in memo:
            memo[name] = set()
            seen = set()
            for dep in libs[name][1] + libs[name][2]:
                seen.add(dep)
                seen |= reach(dep)
            memo[name] = seen
        return memo[name]

    return {name: reach(name) for name in libs}


def owner_finder(libs):
    by_folder = {folder: name for name, (folder, _, _) in libs.items()}

    def owner(path):
        folder = os.path.dirname(path)
        while folder and folder not in CMAKE_FOLDERS:
            folder = os.path.dirname(folder)
        return by_folder.get(folder)

    return owner


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# A whole literal name only: a name built from parts ("Generator_" + kind)
# is data, and its maker handles a missing class.
CREATE = re.compile(r'create<\s*[A-Za-z_][\w:]*\s*>\s*\(\s*(?:QStringLiteral|QLatin1String|QString::fromLatin1)?'
                    r'\s*\(?\s*"([A-Za-z_]\w*)"\s*\)(?!\s*\+)')
REGISTER = re.compile(r'(?:QBL_REGISTER_\w*CLASS\s*\(\s*|ClassRegistration<\s*)([A-Za-z_]\w*)')


def sources():
    for top in ("platform", "project"):
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            for f in sorted(files):
                if f.endswith((".h", ".cpp")):
                    path = os.path.join(folder, f)
                    with open(path, encoding="utf-8", errors="replace") as fh:
                        yield os.path.relpath(path, ROOT), fh.read()


def check(libs):
    reach = closure(libs)
    owner = owner_finder(libs)
    breaches, made, registered = [], [], set()
    for path, text in sources():
        lib = owner(path)
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            if not target.startswith(SOURCE_ROOTS):
                continue
            other = owner(target)
            if lib and other and other != lib and other not in reach[lib]:
                line = text.count("\n", 0, m.start()) + 1
                breaches.append(f"{path}:{line}: {lib} includes {target} of {other}, "
                                f"which it does not link")
        for m in CREATE.finditer(text):
            made.append((path, text.count("\n", 0, m.start()) + 1, m.group(1)))
        registered.update(REGISTER.findall(text))
    for path, line, name in made:
        if name not in registered:
            breaches.append(f"{path}:{line}: makes \"{name}\" by name, but no library registers it")
    return breaches


def table(libs):
    rows = []
    reach = closure(libs)
    for name in sorted(libs, key=lambda n: (libs[n][0].split("/")[0] != "platform", len(reach[n]), libs[n][0])):
        folder, deps, headers = libs[name]
        if not folder.startswith(("platform", "project")):
            continue
        text = ", ".join(short(d) for d in deps) or "-"
        if headers:
            text += "; headers of " + ", ".join(short(d) for d in headers)
        rows.append(f"{folder:<27}{text}")
    return "\n".join(["```", f"{'folder':<27}links directly"] + rows + ["```"])


def short(name):
    return name[len("sonavel_"):] if name.startswith("sonavel_") else name


def main(argv):
    libs = libraries()
    if "--table" in argv:
        print(table(libs))
        return 0
    problems = check(libs)
    if "--doc" in argv:
        with open(DOC, encoding="utf-8") as f:
            doc = f.read()
        begin, end = doc.find(TABLE_BEGIN), doc.find(TABLE_END)
        if begin < 0 or end < 0 or doc[begin + len(TABLE_BEGIN):end].strip() != table(libs).strip():
            problems.append(f"{os.path.relpath(DOC, ROOT)}: the layer table is stale; "
                            "replace it with the output of tools/check-layering.py --table")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
