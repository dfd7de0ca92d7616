#!/usr/bin/env python3
"""tools/check-program-modules.py against fake build folders.

Each case makes a folder with the two lists CMake writes
(program-modules.txt, test-only-modules.txt), the files in lib/, and a fake
`ninja` first on PATH that answers `-t commands <target>` and
`-t targets all` from files in the folder; then runs the check and looks at
its status and messages.

Usage: check-program-modules-test.py <tools/check-program-modules.py>
"""

import os
import subprocess
import sys
import tempfile

FAKE_NINJA = """#!{python}
import os, sys
args = sys.argv[1:]
build = args[args.index("-C") + 1]
tool = args[args.index("-t") + 1:]
name = {{("commands", "sonavel"): "commands.txt", ("targets", "all"): "targets.txt"}}.get(tuple(tool))
if name is None:
    sys.exit("fake ninja: unexpected arguments " + " ".join(args))
with open(os.path.join(build, name)) as f:
    sys.stdout.write(f.read())
"""

# Built by `sonavel`: the program's library, a DSP library it links, the
# helper it starts; the folder's own library is test-only; a test program and
# a library outside lib/ and a symbolic link inside it are not looked at.
TARGETS = """\
lib/libsonavel.so: CXX_SHARED_LIBRARY_LINKER__sonavel_shared_RelWithDebInfo
lib/libDsp.so: CXX_SHARED_LIBRARY_LINKER__Dsp_RelWithDebInfo
lib/sonavel-helper: CXX_EXECUTABLE_LINKER__sonavel-helper_RelWithDebInfo
lib/libsonavel_core.so: CXX_SHARED_LIBRARY_LINKER__sonavel_core_RelWithDebInfo
lib/libsonavel_core.so.1: CMAKE_SYMLINK_LIBRARY
tests/test_core: CXX_EXECUTABLE_LINKER__test_core_RelWithDebInfo
tests/libfixture.so: CXX_SHARED_LIBRARY_LINKER__fixture_RelWithDebInfo
sonavel: phony
"""
COMMANDS = """\
/usr/bin/c++ -fPIC -O2 -c a.cpp -o core/a.cpp.o
/usr/bin/c++ -fPIC -shared -Wl,-soname,libDsp.so -o lib/libDsp.so dsp.o
/usr/bin/c++ -o lib/sonavel-helper helper.o && :
/usr/bin/c++ -fPIC -shared -o {build}/lib/libsonavel.so core/a.cpp.o
/usr/bin/c++ -o project/sonavel main.o lib/libsonavel.so
"""


class Case:
    def __init__(self, root, name):
        self.build = os.path.join(root, name.replace(" ", "-"))
        os.makedirs(os.path.join(self.build, "lib"))
        self.targets = TARGETS
        self.commands = COMMANDS.format(build=self.build)
        self.modules = ["lib/sonavel-helper"]
        self.test_only = ["lib/libsonavel_core.so"]
        self.files = {"lib/libsonavel.so": 0o755, "lib/libDsp.so": 0o755,
                      "lib/sonavel-helper": 0o755, "lib/libsonavel_core.so": 0o755}

    def run(self, check, path):
        for name, lines in (("program-modules.txt", self.modules),
                            ("test-only-modules.txt", self.test_only)):
            if lines is None:  # a build configured before the list existed
                continue
            with open(os.path.join(self.build, name), "w") as f:
                f.writelines(os.path.join(self.build, line) + "\n" for line in lines)
        for name, text in (("targets.txt", self.targets), ("commands.txt", self.commands)):
            with open(os.path.join(self.build, name), "w") as f:
                f.write(text)
        for name, mode in self.files.items():
            with open(os.path.join(self.build, name), "w") as f:
                f.write("not a real library\n")
            os.chmod(os.path.join(self.build, name), mode)
        env = dict(os.environ, PATH=os.path.dirname(path) + os.pathsep + os.environ["PATH"])
        return subprocess.run([sys.executable, check, self.build],
                              capture_output=True, text=True, env=env)


def main():
    check = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as root:
        bin_folder = os.path.join(root, "bin")
        os.makedirs(bin_folder)
        ninja = os.path.join(bin_folder, "ninja")
        with open(ninja, "w") as f:
            f.write(FAKE_NINJA.format(python=sys.executable))
        os.chmod(ninja, 0o755)

        def expect(name, edit, status, *texts):
            case = Case(root, name)
            edit(case)
            result = case.run(check, ninja)
            output = result.stdout + result.stderr
            missing = [t for t in texts if t not in output]
            if result.returncode != status or missing:
                failures.append(f"{name}: status {result.returncode} (wanted {status}), "
                                f"missing {missing}, output:\n{output}")

        expect("clean", lambda c: None, 0, "builds all 1 of its run-time modules",
               "of the 4 libraries and programs in lib/, it builds 3 and 1 are declared test-only")

        def plant(case):
            # The old wiring: a module hooked to a library with a plain
            # add_dependencies, so only a build of that library builds it.
            case.targets += "lib/libsonavel_plant.so: CXX_SHARED_LIBRARY_LINKER__sonavel_plant_RelWithDebInfo\n"
            case.files["lib/libsonavel_plant.so"] = 0o755
        expect("plant", plant, 1, "lib/libsonavel_plant.so (target sonavel_plant)",
               "sonavel_program_module(sonavel_plant OPENED_BY",
               "sonavel_test_only_module(sonavel_plant)")

        def plant_test_only(case):
            plant(case)
            case.test_only.append("lib/libsonavel_plant.so")
        expect("plant declared test-only", plant_test_only, 0, "2 are declared test-only")

        def plant_built(case):
            plant(case)
            case.commands += "/usr/bin/c++ -shared -o lib/libsonavel_plant.so plant.o\n"
        expect("plant built by the program", plant_built, 0, "it builds 4 and 1")

        def plant_module(case):
            plant(case)
            case.modules.append("lib/libsonavel_plant.so")
        expect("declared module the program does not build", plant_module, 1,
               "building `sonavel` does not build lib/libsonavel_plant.so, which the program opens")

        def longer_name(case):
            # lib/libDsp.so is built; lib/libDsp.so.2 is not, though one
            # name begins the other.
            case.targets += "lib/libDsp.so.2: CXX_SHARED_LIBRARY_LINKER__Dsp2_RelWithDebInfo\n"
        expect("name beginning another", longer_name, 1, "lib/libDsp.so.2 (target Dsp2)")

        def helper_missing(case):
            del case.files["lib/sonavel-helper"]
        expect("module not there", helper_missing, 1, "lib/sonavel-helper is not built")

        def helper_not_executable(case):
            case.files["lib/sonavel-helper"] = 0o644
        expect("module not executable", helper_not_executable, 1, "lib/sonavel-helper cannot be run")

        def library_module(case):
            case.modules.append("lib/libDsp.so")
        expect("module library that does not load", library_module, 1, "lib/libDsp.so does not load")

        def no_list(case):
            case.test_only = None
        expect("list missing", no_list, 1, "test-only-modules.txt", "configure the build again")

    for failure in failures:
        print(f"check-program-modules-test: {failure}", file=sys.stderr)
    if not failures:
        print("check-program-modules-test: every case passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
