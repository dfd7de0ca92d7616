#!/usr/bin/python3
"""The built program timed as a user meets it.

Starts build/project/shell/main/sonavel on a generated document under an Xvfb
of its own (xcb; openbox with --wm), sends the user's action through XTest
or the window's geometry, and times it by the X Damage extension on the
screen: to the first damage inside the window and to the last damage before
100 ms of quiet. Beside each figure, the processor time the program's main
thread and the whole process used from the action to that quiet, and the
damaged area. Memory comes from /proc.

The same case runs on a second program showing the baseline document (100
labels unless --base says otherwise) on a second Xvfb, the two taking turns
(A B A B ...); the program prints each run, then each figure's minimum and
median on both sides and their ratio (document / baseline).

Documents are named: labels100k, base100 (two sounding layers, the first
holding that many labels), layersN (N sounding layers, no labels), empty
(the program started without a document) and hello (a Qt Widgets
hello-world in place of the program, for the open case); or a path to a
.sonavel package. Generated ones are kept in build/bench/program/documents.

Cases:
  resize        the window alternately 200 points narrower and back
  wheel         one wheel step over --at (default: the waveform), alternately
                down and up; --mod ctrl|shift|alt (or e.g. alt+shift) adds modifiers
  key           --keys "ctrl+z,Delete" each sent in turn, each timed apart;
                a step may also be "click@X,Y" (a click there) or
                "text:STRING" (typed) or "wait:SECONDS"; with ";" between steps
                in place of ","
  click         one click at --at X,Y (window-relative; fractions allowed)
  idle          --seconds of nothing: main-thread ticks, damage events, area
  open          a new process each run: launch to the window's first damage,
                to its settling, to the first answer to input once it shows
                (a ping), memory
  quit          a new process each run: --keys first (e.g. "ctrl+s", or
                "click@X:Y" for a click at X,Y in the window), each
                once the program has settled, then ctrl+q, --gap seconds after
                the last key (default: once settled, so a save has ended);
                time until the process ends (--timeout). With --keys each run
                opens a copy of the document, which a save may change
  shot          a PNG of each side as settled (--shot PREFIX)

--load N starts N processes that loop busily (default: one per core), at
the program's own priority, before the first run and ends them after the
last: the figures of a machine whose every core is taken.

Examples:
  bench/program/run.py --case resize --doc labels100k --runs 7
  bench/program/run.py --case key --doc layers3000 --base layers100 --keys "click@110,100;BackSpace;ctrl+z"
  bench/program/run.py --case key --doc layers400 --base layers10 --default addNewAssetToNewLayer=true \
      --keys "click@280,37;Down;Return;text:/tmp/tone.wav;Return;wait:3;ctrl+z;wait:2"
                (Import's first item, a file typed in the panel, the new layer undone)
  bench/program/run.py --case idle --doc layers3000 --base empty --seconds 30
  bench/program/run.py --case open --doc empty --base hello --runs 9
  bench/program/run.py --case quit --doc layers3000 --base layers100 --keys ctrl+s --runs 7 --load

Not a test: nothing here is asserted.
"""

import argparse
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display
from Xlib.ext import damage, xtest
from Xlib.protocol import event as xevent

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
QUIET = 0.100  # seconds without damage that end an action
CLK_TCK = os.sysconf("SC_CLK_TCK")


def now():
    return time.monotonic()


# ---- documents

def document_spec(name):
    """(layers, labels) of a named document, or None."""
    m = re.fullmatch(r"labels(\d+)(k?)", name)
    if m:
        return 2, int(m.group(1)) * (1000 if m.group(2) else 1)
    m = re.fullmatch(r"base(\d+)", name)
    if m:
        return 2, int(m.group(1))
    m = re.fullmatch(r"layers(\d+)", name)
    if m:
        return int(m.group(1)), 0
    return None


def document_path(args, name):
    """The file the program opens for `name` (None: no document)."""
    if name in ("empty", "hello"):
        return None
    if os.path.exists(name):
        return os.path.abspath(name)
    spec = document_spec(name)
    if spec is None:
        sys.exit(f"unknown document {name!r}")
    folder = os.path.join(args.build, "bench", "program", "documents")
    path = os.path.join(folder, name + ".sonavel")
    if os.path.exists(path) and not args.regenerate:
        return path
    os.makedirs(folder, exist_ok=True)
    if os.path.exists(path):
        shutil.rmtree(path)
    maker = os.path.join(args.build, "bench", "program", "bench_program_document")
    if not os.path.exists(maker):
        sys.exit(f"{maker} is missing: ninja -C {args.build} bench_program_document")
    print(f"# writing {path} ({spec[0]} layers, {spec[1]} labels)", flush=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", SONAVEL_AUDIO_BACKEND="null")
    subprocess.run([maker, path, str(spec[0]), str(spec[1])], check=True, env=env)
    return path


# ---- /proc

def thread_cpu_ns(pid, tid=None):
    """Processor time of one thread (the main one by default), ns."""
    try:
        with open(f"/proc/{pid}/task/{tid or pid}/schedstat") as f:
            return int(f.read().split()[0])
    except OSError:
        return 0


def process_cpu_ns(pid):
    """Processor time of every thread of the process, ns (tick resolution)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1e9 / CLK_TCK
    except OSError:
        return 0


def main_thread_ticks(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def wakeups(pid):
    """Voluntary and involuntary context switches of the main thread."""
    total = 0
    try:
        with open(f"/proc/{pid}/task/{pid}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def memory_mib(pid):
    """Resident and peak resident size, MiB."""
    values = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0]) / 1024
    except OSError:
        pass
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


# ---- one X server

class Screen:
    def __init__(self, number, wm, size):
        self.number = number
        self.name = f":{number}"
        self.processes = []
        if os.path.exists(f"/tmp/.X11-unix/X{number}") and not self.alive(number):
            # Left by a server that ended without cleaning up.
            for stale in (f"/tmp/.X11-unix/X{number}", f"/tmp/.X{number}-lock"):
                try:
                    os.unlink(stale)
                except OSError:
                    pass
        if not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            self.processes.append(subprocess.Popen(
                ["Xvfb", self.name, "-screen", "0", size + "x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            for _ in range(200):
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    break
                time.sleep(0.02)
        self.d = display.Display(self.name)
        self.root = self.d.screen().root
        if not self.d.has_extension("DAMAGE"):
            sys.exit("the X server has no DAMAGE extension")
        self.d.damage_query_version()
        self.damage = self.root.damage_create(damage.DamageReportRawRectangles)
        # Qt answers a ping on the root with StructureNotify (and the
        # redirect only a window manager may select).
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask)
        self.atom_pid = self.d.intern_atom("_NET_WM_PID")
        self.atom_protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.atom_ping = self.d.intern_atom("_NET_WM_PING")
        self.d.flush()
        if wm:
            self.processes.append(subprocess.Popen(
                ["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.name),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(0.5)
        self.events = []  # (time, area, rect) of damage since the last drain
        self.pongs = []
        self.maps = []

    @staticmethod
    def alive(number):
        try:
            with open(f"/tmp/.X{number}-lock") as f:
                os.kill(int(f.read().strip()), 0)
            return True
        except (OSError, ValueError):
            return False

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass
        for p in reversed(self.processes):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()

    def pump(self, timeout):
        """Reads what arrives within `timeout` seconds, each event stamped."""
        if not self.d.pending_events():
            ready, _, _ = select.select([self.d.fileno()], [], [], max(0, timeout))
            if not ready:
                return False
        t = now()
        while self.d.pending_events():
            e = self.d.next_event()
            if e.__class__.__name__ == "DamageNotify":
                a = e.area
                self.events.append((t, a.width * a.height, (a.x, a.y, a.width, a.height)))
            elif e.type == X.ClientMessage and e.client_type == self.atom_protocols:
                if e.data[1][0] == self.atom_ping:
                    self.pongs.append((t, e.data[1][1]))
            elif e.type == X.MapNotify:
                self.maps.append(t)
        return True

    def wait(self, seconds):
        end = now() + seconds
        while now() < end:
            self.pump(end - now())

    def drain(self):
        while self.pump(0):
            pass
        self.events.clear()
        self.pongs.clear()
        self.maps.clear()

    def windows_of(self, pid):
        """The viewable top-level windows of `pid`, largest first, as
        (client window, its frame or itself)."""
        found = []

        def walk(window, top, depth):
            try:
                children = window.query_tree().children
            except Exception:
                return
            for child in children:
                try:
                    attrs = child.get_attributes()
                    if attrs.map_state != X.IsViewable:
                        continue
                    prop = child.get_full_property(self.atom_pid, X.AnyPropertyType)
                    frame = top or child
                    if prop and prop.value and prop.value[0] == pid:
                        g = child.get_geometry()
                        found.append((g.width * g.height, child, frame))
                    elif depth < 3:
                        walk(child, frame, depth + 1)
                except Exception:
                    continue

        walk(self.root, None, 0)
        found.sort(key=lambda f: -f[0])
        return [(w, f) for _, w, f in found]

    def rect_of(self, window):
        g = window.get_geometry()
        t = window.translate_coords(self.root, 0, 0)
        return -t.x, -t.y, g.width, g.height

    def key(self, spec):
        """Sends "ctrl+shift+z"-style chords."""
        names = spec.split("+")
        codes = []
        for n in names:
            alias = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L",
                     "del": "Delete", "backspace": "BackSpace", "esc": "Escape", "enter": "Return",
                     "space": "space", "left": "Left", "right": "Right", "up": "Up", "down": "Down"}
            keysym = XK.string_to_keysym(alias.get(n.lower(), n))
            if keysym == 0 and len(n) == 1:
                keysym = ord(n)
            code = self.d.keysym_to_keycode(keysym)
            if not code:
                sys.exit(f"no key for {n!r}")
            codes.append(code)
        for c in codes:
            xtest.fake_input(self.d, X.KeyPress, c)
        for c in reversed(codes):
            xtest.fake_input(self.d, X.KeyRelease, c)
        self.d.flush()

    def type(self, text):
        """Types `text`; capitals and shifted symbols with Shift."""
        shift = self.d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        for ch in text:
            keysym = ord(ch)
            code = self.d.keysym_to_keycode(keysym)
            if not code:
                sys.exit(f"no key for {ch!r}")
            shifted = self.d.keycode_to_keysym(code, 0) != keysym
            if shifted:
                xtest.fake_input(self.d, X.KeyPress, shift)
            xtest.fake_input(self.d, X.KeyPress, code)
            xtest.fake_input(self.d, X.KeyRelease, code)
            if shifted:
                xtest.fake_input(self.d, X.KeyRelease, shift)
        self.d.flush()

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()

    def button(self, number, modifiers=()):
        codes = [self.d.keysym_to_keycode(XK.string_to_keysym(
            {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}[m])) for m in modifiers]
        for c in codes:
            xtest.fake_input(self.d, X.KeyPress, c)
        xtest.fake_input(self.d, X.ButtonPress, number)
        xtest.fake_input(self.d, X.ButtonRelease, number)
        for c in reversed(codes):
            xtest.fake_input(self.d, X.KeyRelease, c)
        self.d.flush()

    def ping(self, window, serial):
        data = (32, [self.atom_ping, serial, window.id, 0, 0])
        e = xevent.ClientMessage(window=window, client_type=self.atom_protocols, data=data)
        window.send_event(e, event_mask=0)
        self.d.flush()


# ---- one program on one screen

class Program:
    def __init__(self, args, screen, doc):
        self.args = args
        self.screen = screen
        self.doc = doc
        self.path = document_path(args, doc)
        self.home = tempfile.mkdtemp(prefix="sonavel-bench-")
        self.process = None
        self.window = self.frame = None

    def command(self):
        if self.doc == "hello":
            return [os.path.join(self.args.build, "bench", "shell", "startup_window_hello")]
        return [os.path.join(self.args.build, "project", "shell", "main", "sonavel")] + ([self.path] if self.path else [])

    def environment(self):
        run = os.path.join(self.home, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=self.screen.name, QT_QPA_PLATFORM="xcb", HOME=self.home, XDG_RUNTIME_DIR=run,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"), XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), SONAVEL_AUDIO_BACKEND="null")
        return env

    def start(self):
        if self.args.default:
            # The user's defaults, as the program keeps them on Linux.
            folder = os.path.join(self.home, ".config", "Sonavel")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "Sonavel.conf"), "w") as f:
                f.write("[General]\n" + "".join(f"{d}\n" for d in self.args.default))
        self.screen.drain()
        self.started = now()
        out = None if self.args.verbose else subprocess.DEVNULL
        self.process = subprocess.Popen(self.command(), env=self.environment(), stdout=out, stderr=out)
        self.pid = self.process.pid

    def wait_window(self, timeout=120):
        """Waits for the program's window; returns the time it was found."""
        deadline = now() + timeout
        while now() < deadline:
            if self.process.poll() is not None:
                sys.exit(f"{self.doc}: the program ended ({self.process.returncode}) before showing a window")
            found = self.screen.windows_of(self.pid)
            if found:
                self.window, self.frame = found[0]
                return now()
            self.screen.pump(0.005)
        sys.exit(f"{self.doc}: no window within {timeout} s")

    def settle(self, timeout=300):
        """Waits until the process has used under 5 % of a core for 1 s."""
        deadline = now() + timeout
        last = process_cpu_ns(self.pid)
        quiet = 0
        while now() < deadline and quiet < 2:
            # Whole half seconds: a pump returns at the first event (the
            # window's own repaint), which made a busy program look quiet.
            self.screen.wait(0.5)
            self.screen.events.clear()
            cpu = process_cpu_ns(self.pid)
            quiet = quiet + 1 if cpu - last < 0.05 * 0.5e9 else 0
            last = cpu
        self.screen.drain()

    def rect(self):
        return self.screen.rect_of(self.window)

    def point(self, at):
        """Screen coordinates of a window-relative point (fractions allowed)."""
        x0, y0, w, h = self.rect()
        x, y = at
        return int(x0 + (x * w if x <= 1 else x)), int(y0 + (y * h if y <= 1 else y))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def inside(rect, r):
    x0, y0, w, h = rect
    x, y, rw, rh = r
    return x < x0 + w and y < y0 + h and x + rw > x0 and y + rh > y0


def observe(program, start, timeout):
    """Damage inside the window from `start` to 100 ms of quiet after it."""
    screen = program.screen
    rect = program.rect()
    first = last = None
    area = count = 0
    deadline = start + timeout
    while True:
        horizon = (last + QUIET) if last is not None else deadline
        if now() >= horizon:
            break
        screen.pump(min(horizon - now(), 0.05))
        for t, a, r in screen.events:
            if inside(rect, r):
                first = t if first is None else first
                last = t
                area += a
                count += 1
        screen.events.clear()
    w, h = rect[2], rect[3]
    return {"first": None if first is None else (first - start) * 1e3,
            "last": None if last is None else (last - start) * 1e3,
            "area": area / float(w * h), "rects": count}


def timed(program, action, timeout):
    """Runs `action` and measures the answer on screen and in processor time."""
    screen = program.screen
    screen.drain()
    main0, proc0 = thread_cpu_ns(program.pid), process_cpu_ns(program.pid)
    start = now()
    action()
    result = observe(program, start, timeout)
    result["main"] = (thread_cpu_ns(program.pid) - main0) / 1e6
    result["cpu"] = (process_cpu_ns(program.pid) - proc0) / 1e6
    return result


# ---- cases on running programs

def wheel_point(args):
    return args.at or (0.5, 0.4)


def key_step(program, step):
    """One step of the key case: a chord, "click@X,Y" (a click at that
    window-relative point) or "text:STRING" (typed one key at a time)."""
    s = program.screen
    if step.startswith("click@"):
        at = tuple(float(v) for v in step[len("click@"):].split(","))

        def click():
            s.move(*program.point(at))
            s.button(1)
        return click
    if step.startswith("text:"):
        return lambda: s.type(step[len("text:"):])
    if step.startswith("wait:"):
        # What the program does by itself meanwhile (a job ending), timed too.
        return lambda: s.wait(float(step[len("wait:"):]))
    return lambda: s.key(step)


def make_actions(args, program, run):
    """[(label, action)] for one run of a case on a running program."""
    s = program.screen
    if args.case == "resize":
        def resize():
            x0, y0, w, h = program.rect()
            base = program.base_width
            program.window.configure(width=base - 200 if run % 2 == 0 else base)
            s.d.flush()
        return [("resize", resize)]
    if args.case == "wheel":
        x, y = program.point(wheel_point(args))
        mods = args.mod.split("+") if args.mod else []
        number = 5 if run % 2 == 0 else 4

        def wheel():
            s.button(number, mods)
        s.move(x, y)
        s.wait(0.3)
        return [("wheel " + ("down" if number == 5 else "up"), wheel)]
    if args.case == "key":
        if not args.keys:
            sys.exit("--case key needs --keys")
        if args.at:
            s.move(*program.point(args.at))
            s.wait(0.3)
        steps, seen = [], {}
        for step in args.keys.split(";" if ";" in args.keys else ","):
            label = step.split(":")[0].split("@")[0] if ("@" in step or ":" in step) else step
            seen[label] = seen.get(label, 0) + 1
            # A key sent twice is two figures, not one of twice as many runs.
            steps.append((label if seen[label] == 1 else f"{label}#{seen[label]}", key_step(program, step)))
        return steps
    if args.case == "click":
        if not args.at:
            sys.exit("--case click needs --at")
        x, y = program.point(args.at)

        def click():
            s.button(1)
        s.move(x, y)
        s.wait(0.3)
        return [("click", click)]
    sys.exit(f"unknown case {args.case!r}")


def idle_once(program, seconds):
    screen = program.screen
    screen.drain()
    rect = program.rect()
    ticks0, ns0, proc0, wake0 = main_thread_ticks(program.pid), thread_cpu_ns(program.pid), process_cpu_ns(program.pid), wakeups(program.pid)
    end = now() + seconds
    area = count = 0
    largest = 0
    while now() < end:
        screen.pump(min(0.1, end - now()))
        for _, a, r in screen.events:
            if inside(rect, r):
                area += a
                count += 1
                largest = max(largest, a)
        screen.events.clear()
    w, h = rect[2], rect[3]
    return {"ticks": main_thread_ticks(program.pid) - ticks0, "main": (thread_cpu_ns(program.pid) - ns0) / 1e6,
            "cpu": (process_cpu_ns(program.pid) - proc0) / 1e6, "wakeups": wakeups(program.pid) - wake0,
            "rects": count, "area": area / float(w * h), "largest": largest / float(w * h)}


# ---- cases with a new process each run

def open_once(program, args):
    program.start()
    mapped = program.wait_window(args.timeout) - program.started
    screen = program.screen
    # The window's first paint, its settling (100 ms of quiet after it) and
    # the first answer to input: a ping sent once the window has shown
    # something, answered by its event loop (Qt answers it from the main
    # thread as it takes the window's events, a click's among them). The
    # first ping answered at all ("loop") may come before any paint.
    first = last = answered = loop = None
    serial = 1
    sent = {}
    rect = program.rect()
    # Damage before the program mapped anything is the last run's window
    # going away.
    shown = min(screen.maps) if screen.maps else program.started
    deadline = now() + args.timeout
    next_ping = now()
    while now() < deadline:
        if answered is None and now() >= next_ping:
            screen.ping(program.window, serial)
            sent[serial] = now()
            serial += 1
            next_ping = now() + 0.005
        screen.pump(0.005)
        for t, a, r in screen.events:
            if t >= shown and inside(rect, r):
                first = t if first is None else first
                last = t
        screen.events.clear()
        for t, number in screen.pongs:
            loop = t if loop is None else loop
            if answered is None and first is not None and sent.get(number, 0) >= first:
                answered = t
        screen.pongs.clear()
        if first is not None and answered is not None and now() - last > QUIET * 5:
            break
    result = {"map": mapped * 1e3,
              "first": None if first is None else (first - program.started) * 1e3,
              "settled": None if last is None else (last - program.started) * 1e3,
              "answer": None if answered is None else (answered - program.started) * 1e3,
              "loop": None if loop is None else (loop - program.started) * 1e3,
              "cpu": process_cpu_ns(program.pid) / 1e6}
    program.settle()
    result["rss"], result["hwm"] = memory_mib(program.pid)
    program.stop()
    # The server takes the window away after the process: its damage is
    # not the next run's.
    screen.wait(0.3)
    screen.drain()
    return result


def quit_once(program, args):
    keys = args.keys.split(",") if args.keys else []
    original = program.path
    if keys and original:
        program.path = os.path.join(program.home, os.path.basename(original))
        shutil.rmtree(program.path, ignore_errors=True)
        shutil.copytree(original, program.path, symlinks=True)
    program.start()
    program.wait_window(args.timeout)
    program.settle()
    # The document's window: the first one found may have shown only while
    # the document opened.
    program.wait_window(args.timeout)
    screen = program.screen
    for i, k in enumerate(keys):
        if k.startswith("click@"):
            x, y = program.point(tuple(float(v) for v in k[len("click@"):].split(":")))
            screen.move(x, y)
            screen.button(1)
        else:
            screen.key(k)
        if i + 1 < len(keys) or args.gap is None:
            program.settle()
    if keys and args.gap:
        time.sleep(args.gap)
    # Popen.wait with a timeout polls in sleeps of up to 50 ms: the end is
    # seen on a descriptor of the process instead.
    ending = os.pidfd_open(program.pid)
    start = now()
    screen.key("ctrl+q")
    readable, _, _ = select.select([ending], [], [], args.timeout)
    os.close(ending)
    if readable:
        ended = (now() - start) * 1e3
        program.process.wait()
    else:
        ended = None
        if args.shot:
            shot(program, f"{args.shot}-{program.doc}-quit.png")
    program.stop()
    if program.path != original:
        shutil.rmtree(program.path, ignore_errors=True)
        program.path = original
    return {"quit": ended}


def shot(program, path):
    subprocess.run(["import", "-display", program.screen.name, "-window", "root", path], check=False)
    print(f"# {path}", flush=True)


# ---- load

def start_load(count):
    """`count` processes looping busily, at our own priority."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL)
            for _ in range(count)]


def stop_load(load):
    for process in load:
        process.kill()
    for process in load:
        process.wait()


# ---- output

def fmt(v):
    return "-" if v is None else (f"{v:.1f}" if isinstance(v, float) else str(v))


def summary(label, rows_a, rows_b, keys):
    print(f"\n{label}: min / median over {len(rows_a)} runs; ratio = {args_doc} / {args_base}")
    for k in keys:
        a = [r[k] for r in rows_a if r.get(k) is not None]
        b = [r[k] for r in rows_b if r.get(k) is not None]
        if not a:
            print(f"  {k:8} {args_doc}: no value")
            continue
        line = f"  {k:8} {args_doc}: {min(a):9.1f} / {statistics.median(a):9.1f}"
        if b:
            line += f"   {args_base}: {min(b):9.1f} / {statistics.median(b):9.1f}"
            ratios = []
            for x, y in ((min(a), min(b)), (statistics.median(a), statistics.median(b))):
                ratios.append(f"{x / y:.2f}" if y else "-")
            line += "   ratio " + " / ".join(ratios)
        if len(a) < len(rows_a):
            line += f"   ({len(rows_a) - len(a)} runs without)"
        print(line)


def main():
    global args_doc, args_base
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--case", required=True, choices=["resize", "wheel", "key", "click", "idle", "open", "quit", "shot"])
    p.add_argument("--doc", required=True)
    p.add_argument("--base", default="base100", help="the baseline document ('none': no baseline)")
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--keys", help="comma-separated chords, e.g. ctrl+z,Delete")
    p.add_argument("--at", help="X,Y in the window (fractions of its size when <= 1)")
    p.add_argument("--mod", help="modifiers held for the wheel: ctrl, shift, alt or several joined by +")
    p.add_argument("--seconds", type=float, default=10, help="idle: seconds per run")
    p.add_argument("--size", default="1600x1000", help="the window's size once open")
    p.add_argument("--wm", action="store_true", help="run openbox on each screen")
    p.add_argument("--displays", default="37,38")
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--gap", type=float, help="quit: seconds from the last key to ctrl+q (default: once settled)")
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--shot", help="file prefix for PNGs of each side once settled (and after the runs)")
    p.add_argument("--default", action="append", help="KEY=VALUE: a user default set before the program starts")
    p.add_argument("--regenerate", action="store_true", help="write the documents again")
    p.add_argument("--verbose", action="store_true", help="keep the program's output")
    p.add_argument("--load", type=int, nargs="?", const=os.cpu_count(), default=0, metavar="N",
                   help="N busy-looping processes during the runs (default: one per core)")
    args = p.parse_args()
    if args.at:
        args.at = tuple(float(v) for v in args.at.split(","))
    if args.mod and any(m not in ("ctrl", "shift", "alt") for m in args.mod.split("+")):
        sys.exit(f"--mod: ctrl, shift or alt joined by +, not {args.mod!r}")
    args_doc, args_base = args.doc, args.base
    numbers = [int(n) for n in args.displays.split(",")]
    docs = [args.doc] + ([] if args.base == "none" else [args.base])
    screens, programs, load = [], [], []
    try:
        for i, doc in enumerate(docs):
            screens.append(Screen(numbers[i], args.wm, "2400x1600"))
            programs.append(Program(args, screens[-1], doc))
        rows = [[] for _ in programs]
        if args.load:
            print(f"# load: {args.load} busy processes", flush=True)
            load = start_load(args.load)
        if args.case in ("open", "quit"):
            once = open_once if args.case == "open" else quit_once
            if args.case == "open":  # each home's first start (its caches) is left out
                for pr in programs:
                    once(pr, args)
            for run in range(args.runs):
                order = programs if run % 2 == 0 else list(reversed(programs))
                for pr in order:
                    r = once(pr, args)
                    rows[programs.index(pr)].append(r)
                    print(f"run {run + 1} {pr.doc:>12}: " + "  ".join(f"{k} {fmt(v)}" for k, v in r.items()), flush=True)
            keys = ["map", "first", "settled", "answer", "loop", "cpu", "rss", "hwm"] if args.case == "open" else ["quit"]
            summary(args.case, rows[0], rows[1] if len(rows) > 1 else [], keys)
            return
        for pr in programs:
            pr.start()
        w, h = (int(v) for v in args.size.split("x"))
        for pr in programs:
            pr.wait_window(args.timeout)
        for pr in programs:
            # The first window found may be one shown only while the
            # document opens: the document's window is the largest once
            # the program has settled.
            pr.settle()
            pr.wait_window(args.timeout)
            pr.window.configure(width=w, height=h)
            pr.screen.d.flush()
        for pr in programs:
            pr.settle()
            pr.base_width = pr.rect()[2]
            rss, hwm = memory_mib(pr.pid)
            print(f"# {pr.doc}: pid {pr.pid}, window {pr.rect()}, {rss:.0f} MiB resident (peak {hwm:.0f})", flush=True)
            if args.shot:
                shot(pr, f"{args.shot}-{pr.doc}.png")
        if args.case == "shot":
            return
        labelled = {}
        for run in range(args.runs):
            order = programs if run % 2 == 0 else list(reversed(programs))
            for pr in order:
                if args.case == "idle":
                    results = [("idle", idle_once(pr, args.seconds))]
                else:
                    results = [(label, timed(pr, action, args.timeout)) for label, action in make_actions(args, pr, run)]
                    pr.settle()
                for label, r in results:
                    base_label = label.split(" ")[0]
                    labelled.setdefault(base_label, [[] for _ in programs])[programs.index(pr)].append(r)
                    print(f"run {run + 1} {pr.doc:>12} {label:>12}: " + "  ".join(f"{k} {fmt(v)}" for k, v in r.items()), flush=True)
        for label, sides in labelled.items():
            keys = ["ticks", "main", "cpu", "wakeups", "rects", "area", "largest"] if args.case == "idle" else ["first", "last", "main", "cpu", "area"]
            summary(label, sides[0], sides[1] if len(sides) > 1 else [], keys)
        if args.shot:
            for pr in programs:
                shot(pr, f"{args.shot}-{pr.doc}-after.png")
        for pr in programs:
            rss, hwm = memory_mib(pr.pid)
            print(f"# {pr.doc}: {rss:.0f} MiB resident (peak {hwm:.0f})")
    finally:
        stop_load(load)
        for pr in programs:
            pr.cleanup()
        for s in screens:
            s.close()


if __name__ == "__main__":
    main()
