"""Runs the built zuqprobe end to end against the emulator.

Every run gets a fresh empty working directory, the stand-in system commands first on the search
path (tests/fakes/bin here; for the Windows build under Wine the wrapper that ZUQPROBE names puts
the Windows stand-ins of tests/fakes/win first on WINEPATH) and a UTF-8 locale, so that nothing
leaves the machine and the log file is UTF-8. Tests still pass `-a 127.0.0.1`: the default check
address is a public host.

The helpers below hold what differs between the platforms (ZUQ_E2E_PLATFORM=windows for the
Windows build): paths as the program sees them, the commands it runs, the name of its operating
system and how the stand-ins are told what to do. A test states the behaviour once and checks the
platform's form of it.

    class MyTest(ProbeTestCase):
        def test_something(self):
            run = self.run_probe("--upload", "-p", self.endpoint, ...)
            self.assertEqual(run.returncode, 0)
            self.assertIn("...", run.log_text())
            self.assertEqual(run.files_left(), [])
"""

import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

ZUQPROBE = os.environ.get("ZUQPROBE", "")
SOURCE_DIR = os.environ.get("ZUQ_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKE_BIN = os.path.join(SOURCE_DIR, "tests", "fakes", "bin")

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "emulator"))
import emulator_harness  # noqa: E402  (path set just above)

WINDOWS = os.environ.get("ZUQ_E2E_PLATFORM") == "windows"

# The operating system and processor as the log's "Operating System:" line names them.
OS_NAME = "windows_amd64" if WINDOWS else "linux_amd64"
# The program's file name, as its usage text names it.
PROGRAM_NAME = "zuqprobe.exe" if WINDOWS else os.path.basename(ZUQPROBE)
# The separator the program puts into the paths it makes.
SEP = "\\" if WINDOWS else "/"

BUCKET = "probe-bucket"
KEY_ID = "LTAIprobeKeyId"
# A text that occurs nowhere else, so that finding it anywhere means the secret leaked.
SECRET = "Sk7x9QvSecretNeverShown"


def program_path(path):
    """A path of this machine as the program sees it: under Wine the Linux root is drive Z:."""
    if not WINDOWS:
        return path
    return "Z:" + path.replace("/", "\\")


def program_join(directory, *names):
    """A path below `directory` (a path of this machine) as the program writes it."""
    return SEP.join([program_path(directory), *names])


def local_path(path):
    """A path the program wrote (absolute, or relative to its working directory) as a path of
    this machine."""
    if WINDOWS:
        m = re.match(r"^[Zz]:([\\/].*)$", path)
        return (m.group(1) if m else path).replace("\\", "/")
    return path


def native_command(name, *args):
    """The program and arguments that run for the system command `name` (ping, tracert,
    nslookup) with `args`. Windows runs them as named; elsewhere ping is told to stop after four
    echoes, as Windows ping does by itself, and the route tracer is traceroute."""
    if WINDOWS:
        return [name, *args]
    if name == "ping":
        return ["ping", "-c", "4", *args]
    if name == "tracert":
        return ["traceroute", *args]
    return [name, *args]


def command_line(name, *args):
    """The log's line for that command, without its line end."""
    cmd = native_command(name, *args)
    return "Command => " + cmd[0] + " " + "".join(" " + a for a in cmd[1:])


def stand_in_env(name, setting, value):
    """The variable that sets `setting` (STATUS, STDERR, FAIL_HOST, ...) of the stand-in for the
    system command `name`; the stand-in goes by the name the platform runs."""
    return {"ZUQ_FAKE_%s_%s" % (native_command(name)[0].upper(), setting): value}


def stand_in_output(name, data, path):
    """The variables that make the stand-in for `name` write the bytes `data` to standard output
    exactly. A Windows program gets its environment as Unicode text, which cannot carry bytes that
    are not UTF-8, so there the bytes go through the file `path` (the caller removes it)."""
    if not WINDOWS:
        return stand_in_env(name, "OUTPUT", os.fsdecode(data))
    with open(path, "wb") as f:
        f.write(data)
    return stand_in_env(name, "OUTPUT_FILE", program_path(path))


def stand_in_calls_env(path):
    """The variable that makes every network stand-in record its call in the file `path`."""
    return {"ZUQ_FAKE_CALLS": program_path(path)}


def probe_env(extra=None):
    """The environment of a run: stand-ins first on PATH, UTF-8 locale, no proxy settings."""
    env = {k: v for k, v in os.environ.items()
           if not k.lower().endswith("_proxy") and not k.startswith("ZUQ_FAKE_")}
    env["PATH"] = FAKE_BIN + os.pathsep + env.get("PATH", "")
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return env


class ProbeRun:
    """What one run of zuqprobe produced."""

    def __init__(self, completed, cwd):
        self.returncode = completed.returncode
        self.stdout = completed.stdout.decode("utf-8", "replace")
        self.stderr = completed.stderr.decode("utf-8", "replace")
        self.cwd = cwd

    def log_path(self):
        """The run's log file; there must be exactly one."""
        found = glob.glob(os.path.join(self.cwd, "logZuqProbe*.txt"))
        if len(found) != 1:
            raise AssertionError("expected one log file in %s, found %r" % (self.cwd, found))
        return found[0]

    def log_bytes(self):
        with open(self.log_path(), "rb") as f:
            return f.read()

    def log_text(self):
        return self.log_bytes().decode("utf-8")

    def files_left(self, include_log=False):
        """Names left in the working directory (the log file only when asked for), sorted."""
        names = sorted(os.listdir(self.cwd))
        if include_log:
            return names
        return [n for n in names if not (n.startswith("logZuqProbe") and n.endswith(".txt"))]

    def console_lines(self):
        return self.stdout.split("\n")


def run_probe(args, cwd, env=None, timeout=300, prefix=()):
    """Runs zuqprobe with `args` in `cwd`; env holds extra variables (e.g. ZUQ_FAKE_*); prefix is
    a command that runs it (e.g. in a namespace of its own)."""
    completed = subprocess.run([*prefix, ZUQPROBE, *args], cwd=cwd, env=probe_env(env),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return ProbeRun(completed, cwd)


class Emulator(emulator_harness.Emulator):
    """The harness's emulator, got from the emulator launcher that ZUQ_EMULATOR_LAUNCHER names
    when it is set (as scripts/test-windows does), else started here."""

    def __init__(self, **options):
        options.setdefault("launcher", os.environ.get("ZUQ_EMULATOR_LAUNCHER") or None)
        super().__init__(**options)


class ProbeTestCase(emulator_harness.EmulatorTestCase):
    """One emulator per class (bucket BUCKET, key pair KEY_ID/SECRET), reset before each test,
    and a fresh working directory per test in self.cwd."""

    emulator_options = {"buckets": [BUCKET], "keys": [(KEY_ID, SECRET)]}
    emulator_class = Emulator

    @classmethod
    def setUpClass(cls):
        if not ZUQPROBE:
            raise unittest.SkipTest("ZUQPROBE names no binary")
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.cwd = tempfile.mkdtemp(prefix="zuqprobe-e2e-")
        self.addCleanup(shutil.rmtree, self.cwd, ignore_errors=True)

    @property
    def endpoint(self):
        """The endpoint as a user writes it; buckets are reached as BUCKET.localhost:PORT."""
        return "http://" + self.emu.endpoint

    def run_probe(self, *args, env=None, cwd=None, timeout=300, prefix=()):
        return run_probe(list(args), cwd or self.cwd, env=env, timeout=timeout, prefix=prefix)

    def assertSecretNowhere(self, run):
        """The secret is in no file the run left (anywhere below its directory) nor in its
        console output."""
        self.assertNotIn(SECRET, run.stdout)
        self.assertNotIn(SECRET, run.stderr)
        for root, _, names in os.walk(run.cwd):
            for name in names:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(SECRET.encode(), f.read(), name)


class ScriptedServer:
    """A loopback HTTP server that plays a misbehaving service. `rules` is a list of
    ((method, target regex), answer): the first that matches answers, with bytes sent as they are
    or a function(conn, stopping) that does the sending; a method of None matches any. Without a
    match, the HTTP check's GET of "/" gets a plain answer as the storage service, anything else a
    404. One request per connection; requests are logged as (method, target)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.rules = []
        self.requests = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.sock.close()
        self.thread.join(10)

    def accept_loop(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        conn.settimeout(10)
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                got = conn.recv(65536)
                if not got:
                    return
                data += got
            head, body = data.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
            self.requests.append((method, target))
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            while len(body) < length:
                got = conn.recv(65536)
                if not got:
                    break
                body += got
            for (m, pattern), answer in self.rules:
                if m in (None, method) and re.search(pattern, target):
                    if callable(answer):
                        answer(conn, self.stopping)
                    else:
                        conn.sendall(answer)
                    return
            if method == "GET" and target == "/":  # the HTTP check
                conn.sendall(b"HTTP/1.1 200 OK\r\nServer: VexmorZUQ\r\nContent-Length: 0\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass  # the client went away
        finally:
            conn.close()
