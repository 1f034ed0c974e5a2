"""The launcher: emulators started on request, stopped on request, on a dropped connection, and
all together when the launcher ends."""

import json
import os
import socket
import subprocess
import sys
import time
import unittest

from emulator_harness import Emulator, EmulatorError

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "emulator_launcher.py")


def answers(port):
    """Whether the emulator on `port` answers an admin request."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            sock.sendall(b"GET /_admin/faults HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Connection: close\r\n\r\n")
            return sock.recv(12).startswith(b"HTTP/1.")
    except OSError:
        return False


def free_port():
    """A loopback port nothing listens on (just released)."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def gone(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not answers(port):
            return True
        time.sleep(0.1)
    return False


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.proc = subprocess.Popen([sys.executable, LAUNCHER], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        self.assertRegex(line, r"^ZUQ emulator launcher listening on 127\.0\.0\.1:[1-9][0-9]*\n$")
        self.port = int(line.rpartition(":")[2])

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc.stdout.close()

    def ask(self, args):
        """Opens a connection asking for an emulator; returns (connection file, answer line)."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        stream = sock.makefile("rwb")
        sock.close()  # the file keeps the connection
        stream.write(json.dumps({"args": args}).encode() + b"\n")
        stream.flush()
        return stream, stream.readline().decode()

    def emulator_port(self, line):
        self.assertRegex(line, r"^port [1-9][0-9]*\n$")
        return int(line.split()[1])

    def test_start_with_arguments_and_stop_on_request(self):
        stream, line = self.ask(["--bucket", "b", "--key", "ID:SECRET"])
        with stream:
            port = self.emulator_port(line)
            self.assertTrue(answers(port))
            stream.write(b"stop\n")
            stream.flush()
            self.assertEqual(stream.readline(), b"stopped\n")
            self.assertFalse(answers(port))

    def test_a_dropped_connection_stops_its_emulator_only(self):
        kept, line = self.ask([])
        with kept:
            kept_port = self.emulator_port(line)
            dropped, line = self.ask([])
            dropped_port = self.emulator_port(line)
            dropped.close()
            self.assertTrue(gone(dropped_port))
            self.assertTrue(answers(kept_port))

    def test_bad_requests_get_an_error(self):
        for request in (b"not json\n", b'{"args": "--bucket b"}\n', b'{"args": [1]}\n',
                        b'{"args": ["--host", "0.0.0.0"]}\n', b'{"args": ["--ho=0.0.0.0"]}\n'):
            with self.subTest(request=request):
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as sock:
                    sock.sendall(request)
                    self.assertTrue(sock.makefile("rb").readline().startswith(b"error "))
        # An emulator that refuses its arguments exits before its first line.
        stream, line = self.ask(["--key", "no-colon"])
        stream.close()
        self.assertTrue(line.startswith("error emulator did not come up"), line)

    def test_the_harness_holds_an_emulator_through_it(self):
        with Emulator(launcher="127.0.0.1:%d" % self.port) as emu:
            self.assertEqual(emu.request("PUT", "bucket", "k", body=b"v").status, 200)
            self.assertEqual(emu.object("bucket", "k"), b"v")
            port = emu.port
        self.assertFalse(answers(port))
        for launcher in ("localhost:%d" % self.port, "127.0.0.1:%d" % free_port()):
            with self.subTest(launcher=launcher):
                with self.assertRaises(EmulatorError):
                    Emulator(launcher=launcher).start()

    def test_sigterm_stops_every_emulator(self):
        streams, ports = [], []
        for _ in range(2):
            stream, line = self.ask([])
            streams.append(stream)
            ports.append(self.emulator_port(line))
        self.proc.terminate()
        self.assertEqual(self.proc.wait(20), 0)
        for port in ports:
            self.assertFalse(answers(port))
        for stream in streams:
            stream.close()


if __name__ == "__main__":
    unittest.main()
