"""The process: start-up line, ports, shutdown, concurrency, and a hand-signed curl request."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from emulator_harness import (Emulator, EmulatorTestCase, escape_key, http_date, sign,
                              text_to_sign)
from emulator_launcher import EMULATOR

HERE = os.path.dirname(os.path.abspath(__file__))


class ProcessTest(unittest.TestCase):
    def test_listening_line_and_parallel_instances(self):
        with Emulator() as first, Emulator() as second:
            self.assertNotEqual(first.port, second.port)
            for emu in (first, second):
                response = emu.raw_request("GET", "/", emu.endpoint, {})
                self.assertEqual(response.header("Server"), "VexmorZUQ")

    def test_exact_first_line(self):
        proc = subprocess.Popen([sys.executable, EMULATOR, "--port", "0", "--bucket", "b"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            line = proc.stdout.readline().decode()
            self.assertRegex(line, r"^ZUQ emulator listening on 127\.0\.0\.1:[1-9][0-9]*\n$")
        finally:
            proc.terminate()
            self.assertEqual(proc.wait(10), 0)
            proc.stdout.close()

    def test_bad_option_values_exit_2(self):
        for args in (["--key", "no-colon"], ["--cname", "host-only"]):
            with self.subTest(args=args):
                done = subprocess.run([sys.executable, EMULATOR, "--port", "0"] + args,
                                      capture_output=True, timeout=20)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")

    def test_sigterm_ends_it_even_with_a_request_held(self):
        emu = Emulator().start()
        try:
            emu.fault("get", never_answer=True)
            sock = socket.create_connection(("127.0.0.1", emu.port))
            sock.sendall(b"GET /k HTTP/1.1\r\nHost: bucket.localhost\r\n\r\n")
            time.sleep(0.2)
            started = time.monotonic()
            self.assertEqual(emu.stop(), 0)
            self.assertLess(time.monotonic() - started, 5)
            sock.close()
        finally:
            emu.stop()


class ServerTest(EmulatorTestCase):
    def test_every_answer_carries_server_and_request_id(self):
        cases = [("OPTIONS", "/", 501), ("PUT", "/k", 403), ("BREW", "/", 501)]
        for method, path, status in cases:
            with self.subTest(method=method):
                response = self.emu.raw_request(method, path, "bucket." + self.emu.endpoint, {})
                self.assertEqual(response.status, status)
                self.assertEqual(response.header("Server"), "VexmorZUQ")
                self.assertEqual(response.header("X-Zuq-Request-Id"),
                                 response.element("RequestId"))

    def test_hundred_concurrent_connections(self):
        # Each answer is held back for 0.5 s; served one by one this would take 50 s.
        self.emu.fault("put", times=0, delay_head=0.5)
        count = 100
        sockets = [socket.create_connection(("127.0.0.1", self.emu.port), timeout=20)
                   for _ in range(count)]
        started = time.monotonic()
        for number, sock in enumerate(sockets):
            sock.sendall(self.signed_put("k%03d" % number, b"v%03d" % number))
        answers = [self.read_answer(sock) for sock in sockets]
        elapsed = time.monotonic() - started
        for sock in sockets:
            sock.close()
        self.assertTrue(all(a.startswith(b"HTTP/1.1 200 OK") for a in answers))
        self.assertLess(elapsed, 10)
        self.assertEqual(len(self.emu.objects("bucket")), count)

    def signed_put(self, key, data):
        date = http_date()
        auth = sign("SECRET", text_to_sign("PUT", {"Date": date}, "/bucket/" + key))
        return ("PUT /%s HTTP/1.1\r\nHost: bucket.%s\r\nDate: %s\r\nAuthorization: ZUQ AKID:%s\r\n"
                "Content-Length: %d\r\n\r\n" % (escape_key(key), self.emu.endpoint, date, auth,
                                                 len(data))).encode() + data

    @staticmethod
    def read_answer(sock):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = sock.recv(4096)
            if not piece:
                break
            data += piece
        return data

    def test_request_log(self):
        self.emu.request("PUT", "bucket", "a b", body=b"x", headers={"X-Zuq-Meta-A": "1"})
        entry = self.emu.requests()[-1]
        self.assertEqual({k: entry[k] for k in ("method", "path", "query", "op", "bucket", "key",
                                                 "status")},
                         {"method": "PUT", "path": "/a+b", "query": "", "op": "put",
                          "bucket": "bucket", "key": "a b", "status": 200})
        self.assertEqual(entry["headers"]["X-Zuq-Meta-A"], "1")
        self.assertTrue(entry["headers"]["Authorization"].startswith("ZUQ AKID:"))
        self.assertEqual(self.emu.requests(since=entry["seq"]), [])

    @unittest.skipUnless(shutil.which("curl") and shutil.which("openssl") and
                         shutil.which("bash"), "needs curl, openssl and bash")
    def test_readme_curl_example(self):
        with open(os.path.join(HERE, "README.md"), encoding="utf-8") as readme:
            script = re.search(r"```sh curl-example\n(.*?)```", readme.read(), re.S).group(1)
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=work,
                                  env=dict(os.environ, PORT=str(self.emu.port)),
                                  capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"hello, ZUQ\n")
        self.assertEqual(self.emu.object("bucket", "hello.txt"), b"hello, ZUQ\n")
        self.assertEqual([r["status"] for r in self.emu.requests()], [200, 200])


if __name__ == "__main__":
    unittest.main()
