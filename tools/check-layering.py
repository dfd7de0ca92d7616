#!/usr/bin/env python3
"""Checks the library layering the build states.

Each library folder states its dependencies once, in its CMakeLists.txt
(`sonavel_library(<name> DEPS ...)` and any further `target_link_libraries`
of the library itself). This script maps every root-relative include under
platform/ and project/ to the library that owns the included file and fails
when that library is neither the includer's own nor one it links, directly
or through the libraries it links. It also checks that every class name a
registry makes by name is registered somewhere, since a missing one is only
a null pointer (or a plain stand-in row or cell) at run time: names given
as literals (`create<Base>(QStringLiteral("Name"))`) or held in constants
(`kPaneClasses[] = {"LabelsPane", ...}` looped over, `cellClass =
QStringLiteral("Name")`, a class's own `ClassName`), in the class registry
and in the registries of library rows, layers-table cells and smart-edits
columns.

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
# What a registry makes by name: a literal, or a name that resolves to
# literals (see `resolve`); a name built from parts ("Generator_" + kind) is
# data, and its maker handles a missing class.
ARGUMENT = (r'\s*(?:QStringLiteral|QLatin1String|QString::fromLatin1)?\s*\(?\s*'
            r'(?:"([A-Za-z_]\w*)"|([A-Za-z_]\w*))\s*\)(?!\s*\+)')
# {registry: (what registers a name, what makes one by name)}
REGISTRIES = {
    "the class registry": (
        re.compile(r'(?:QBL_REGISTER_\w*CLASS\s*\(\s*|ClassRegistration<\s*|registerCellClass<\s*)([A-Za-z_]\w*)'),
        re.compile(r'create<\s*[A-Za-z_][\w:]*\s*>\s*\(' + ARGUMENT)),
    "the library rows": (
        re.compile(r'registerRowClass\s*\(\s*(?:QStringLiteral|QLatin1String)?\s*\(?\s*"([A-Za-z_]\w*)"'),
        re.compile(r'LibraryRows::(?:make|factory)\s*\(' + ARGUMENT)),
    "the layers-table cells": (
        re.compile(r'LayersTableCells::registerCellClass\s*\(\s*(?:QStringLiteral|QLatin1String)?\s*\(?\s*"([A-Za-z_]\w*)"'),
        re.compile(r'LayersTableCells::make\s*\(' + ARGUMENT)),
}
# Names made from a list: each literal of the function's body, with the
# prefix, in the registry (the smart-edits bar's cell of each column).
LISTED = [("project/bars/SmartEditsBar.cpp", "QStringList SmartEditsBar::columnIdentifiers()",
           "SmartEditsBarTableCellView_", "the class registry")]
LITERAL = re.compile(r'(?:QStringLiteral|QLatin1String|QString::fromLatin1)?\s*\(?\s*"([A-Za-z_]\w*)"\s*\)?')


def literals(text):
    """The names of a `{"A", QStringLiteral("B")}` list or a single literal,
    or None when it holds anything else."""
    items = [i.strip() for i in text.strip().strip("{}").split(",") if i.strip()]
    names = [LITERAL.fullmatch(i) for i in items]
    return [m.group(1) for m in names] if items and all(names) else None


def resolve(name, text, start, header):
    """The literal names a name in `text` (at offset `start`) stands for: a
    class's own ClassName (QBL_CLASS), a loop variable over a constant list,
    or a constant initialised with literals in the file or its header; None
    when it is none of these (a parameter, a name built at run time)."""
    if name == "ClassName":
        owners = re.findall(r'^(?!\s)[\w:<>*& ]*?\b(\w+)::~?\w+\s*\(', text[:start], re.M)
        return owners[-1:] or None
    loop = None
    for m in re.finditer(r'for\s*\([^;:()]*\b' + name + r'\s*:\s*(\w+)\s*\)', text[:start]):
        loop = m.group(1)
    if loop:
        name = loop
    for source in (text, header):
        m = re.search(r'\b' + name + r'\s*(?:\[\s*\])?\s*=\s*(\{[^{}]*\}|[^;{}]*?)\s*;', source)
        if m:
            return literals(m.group(1))
    return None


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
    breaches, made = [], []
    registered = {registry: set() for registry in REGISTRIES}
    texts = dict(sources())
    for path, text in texts.items():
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
        header = texts.get(os.path.splitext(path)[0] + ".h", "") if path.endswith(".cpp") else ""
        for registry, (registers, makes) in REGISTRIES.items():
            registered[registry].update(registers.findall(text))
            for m in makes.finditer(text):
                names = [m.group(1)] if m.group(1) else resolve(m.group(2), text, m.start(), header)
                for name in names or []:
                    made.append((path, text.count("\n", 0, m.start()) + 1, name, registry))
    for path, function, prefix, registry in LISTED:
        text = texts.get(path, "")
        begin = text.find(function)
        body = text[text.find("{", begin) + 1:text.find("\n}", begin)] if begin >= 0 else ""
        names = LITERAL.findall(body)
        if not names:
            breaches.append(f"{path}: {function} not found, or it lists no literal names")
        for name in names:
            made.append((path, text.count("\n", 0, begin) + 1, prefix + name, registry))
    for path, line, name, registry in made:
        if name not in registered[registry]:
            breaches.append(f"{path}:{line}: makes \"{name}\" by name, but nothing registers it in {registry}")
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
