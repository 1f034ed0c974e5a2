"""A service that misbehaves on purpose, end to end: answers that never end, an upload id that
would split the request line, answers cut inside their head or with lengths that disagree, a
redirect to a dead address, and a run interrupted by the user.
Every run must end on its own with its report (or, when interrupted, with status 130), keep its
memory bounded, and leave no temporary upload file behind.

One scripted server plays the service for every case: it answers the HTTP check ("Server:
VexmorZUQ") and then whatever the case's rules say for the storage requests."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from e2e_support import BUCKET, KEY_ID, SECRET, WINDOWS, ZUQPROBE, ScriptedServer, probe_env

TEMP_NAME = r"zuquploadtmp\d+"
QUICK = 30.0  # every quick case ends far below the client's time limits
MAX_PEAK = 64 << 20  # bytes of resident memory a run may use at its peak
# The plain build's memory is what a run costs; a sanitizer's shadow memory and Wine's own would
# count here too.
MEASURES_MEMORY = not WINDOWS and not os.environ.get("ZUQ_E2E_SANITIZE")
SLOW = os.environ.get("ZUQ_SLOW_TESTS") == "1"
HEADER_LIMIT = 60.0


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


def endless(head, piece, gap=0.0):
    """An answer that sends `head`, then `piece` until the client goes away."""
    def send(conn, stopping):
        conn.sendall(head)
        while not stopping.is_set():
            conn.sendall(piece)
            if gap:
                time.sleep(gap)
    return send


def hold(conn, stopping):
    """Takes the request and never answers."""
    stopping.wait(120)


INITIATE = (b"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult>"
            b"<Bucket>" + BUCKET.encode() + b"</Bucket><Key>k</Key>"
            b"<UploadId>u1&#13;&#10;X-Evil: 1</UploadId></InitiateMultipartUploadResult>")


class HostileServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not ZUQPROBE:
            raise unittest.SkipTest("ZUQPROBE names no binary")
        cls.service = ScriptedServer()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.service.rules = []
        self.service.requests = []
        self.cwd = tempfile.mkdtemp(prefix="zuqprobe-hostile-")
        self.addCleanup(shutil.rmtree, self.cwd, ignore_errors=True)

    @property
    def endpoint(self):
        return "http://127.0.0.1:%d" % self.service.port

    def start(self, *args):
        return subprocess.Popen([ZUQPROBE, *args], cwd=self.cwd, env=probe_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def finish(self, proc, bound):
        """Waits for the run; returns (exit status, stdout, log text, peak resident bytes) and
        keeps what it wrote to stderr as proc.stderr_text."""
        out, err = [], []
        def read(stream, into):
            into.append(stream.read())
            stream.close()
        readers = [threading.Thread(target=read, args=(proc.stdout, out), daemon=True),
                   threading.Thread(target=read, args=(proc.stderr, err), daemon=True)]
        for reader in readers:
            reader.start()
        deadline = time.monotonic() + bound
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                self.fail("the run did not end within %ss" % bound)
            time.sleep(0.05)
        proc.returncode = os.waitstatus_to_exitcode(status)
        for reader in readers:
            reader.join(10)
        proc.stderr_text = err[0].decode("utf-8", "replace") if err else ""
        logs = [n for n in os.listdir(self.cwd) if n.startswith("logZuqProbe")]
        self.assertEqual(len(logs), 1, os.listdir(self.cwd))
        with open(os.path.join(self.cwd, logs[0]), "rb") as f:
            log = f.read().decode("utf-8")
        # ru_maxrss is in KiB on Linux.
        return proc.returncode, out[0].decode("utf-8", "replace"), log, usage.ru_maxrss * 1024

    def left(self):
        return sorted(n for n in os.listdir(self.cwd) if not n.startswith("logZuqProbe"))

    def upload_args(self, *extra):
        return ["--upload", "-i", KEY_ID, "-k", SECRET, "-b", BUCKET, "-p", self.endpoint,
                "-a", "127.0.0.1", *extra]

    def test_answers_that_would_not_end_or_would_split_the_request_line(self):
        forbidden = b"HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n"
        result = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = [
            ("endless chunked 403 to the upload", [],
             [(("PUT", "/" + BUCKET + "/"), endless(forbidden, chunk(b"x" * 65536)))],
             r"zuq: service returned an answer too large to keep \(403 Forbidden\): "
             r"more than 1 MiB"),
            ("endless result document to the multipart start", ["-m", "multipart"],
             [(("POST", r"\?uploads"),
               endless(result, chunk(b"<InitiateMultipartUploadResult>" * 2000)))],
             r"zuq: service returned an answer too large to keep \(200 OK\): more than 1 MiB"),
            ("upload id holding CR LF", ["-m", "multipart"],
             [(("POST", r"\?uploads"),
               b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(INITIATE), INITIATE))],
             # (XmlLite hands the characters over as spaces, which are refused as well)
             r'Put "http://127\.0\.0\.1:\d+/%s/%s\?partNumber=1&uploadId=u1(%%0D%%0A|%%20%%20)'
             r'X-Evil:%%201": invalid request target: it holds a control character or a space' %
             (BUCKET, TEMP_NAME)),
            # Neither is an answer: the object may or may not have been stored.
            ("status line alone, then the connection closed", [],
             [(("PUT", "/" + BUCKET + "/"), b"HTTP/1.1 200 OK\r\n")],
             r'Put "http://127\.0\.0\.1:\d+/%s/%s": the connection closed inside the answer\'s '
             r'head' % (BUCKET, TEMP_NAME)),
            ("two different lengths", [],
             [(("PUT", "/" + BUCKET + "/"),
               b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 7\r\n\r\nok")],
             r'Put "http://127\.0\.0\.1:\d+/%s/%s": malformed HTTP response: Content-Length '
             r'"2, 7" is not one length in digits' % (BUCKET, TEMP_NAME)),
        ]
        for name, extra, rules, error in cases:
            with self.subTest(name):
                self.setUp()
                self.service.rules = rules
                code, out, log, peak = self.finish(self.start(*self.upload_args(*extra)), QUICK)
                self.assertEqual(code, 0, out)
                self.assertIn("上传文件失败!", out)
                self.assertRegex(log, r"\r\n\r\n(%s)\r\n\r\n" % error)
                self.assertRegex(log, r"正在删除文件：\S+%s\.{6}成功" % TEMP_NAME)
                # No request carrying the upload id reached the service.
                self.assertEqual([t for _, t in self.service.requests if "uploadId=" in t], [])
                self.assertEqual([n for n in self.left() if re.fullmatch(TEMP_NAME, n)], [])
                if MEASURES_MEMORY:
                    self.assertLess(peak, MAX_PEAK)

    def test_failure_after_a_redirect_names_the_address_that_failed(self):
        dead = socket.socket()
        dead.bind(("127.0.0.1", 0))
        dead_port = dead.getsockname()[1]
        dead.close()  # nothing listens there now
        target = "http://127.0.0.1:%d/next.bin" % dead_port
        self.service.rules = [
            (("GET", r"^/hop\.bin$"),
             b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % target.encode())]
        source = "%s/hop.bin" % self.endpoint
        code, out, log, _ = self.finish(
            self.start("--download", "-f", source, "-a", "127.0.0.1"), QUICK)
        self.assertEqual(code, 0, out)
        self.assertIn("正在进行文件下载(urlDownload)......[×]", out)
        self.assertIn('服务器返回的错误是：Get "%s": dial tcp 127.0.0.1:%d: ' % (target, dead_port),
                      log)
        self.assertIn('(reached by a redirect from "%s")\r\n' % source, log)
        self.assertNotIn("dial tcp 127.0.0.1:%d" % self.service.port, log)

    def test_failed_redirect_shows_the_password_of_the_starting_url_nowhere(self):
        password = "Redir-Pw-5093"
        dead = socket.socket()
        dead.bind(("127.0.0.1", 0))
        dead_port = dead.getsockname()[1]
        dead.close()  # nothing listens there now
        source = "http://user:%s@127.0.0.1:%d/hop.bin" % (password, self.service.port)
        shown = source.replace(password, "xxxxx")
        cases = [
            # (case, Location of the redirect, what the error line must hold)
            ("to a dead address", "http://127.0.0.1:%d/next.bin" % dead_port,
             '(reached by a redirect from "%s")' % shown),
            # A relative target keeps the user and password: every hop carries them.
            ("round in a loop", "/hop.bin", "user:xxxxx@127.0.0.1:%d" % self.service.port),
            ("to a Location that is no URL", "http://[::1", "user:xxxxx@127.0.0.1:%d" %
             self.service.port),
        ]
        for name, location, quoted in cases:
            with self.subTest(name):
                self.setUp()
                self.service.rules = [
                    (("GET", r"^/hop\.bin$"),
                     b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" %
                     location.encode())]
                proc = self.start("--download", "-f", source, "-a", "127.0.0.1")
                code, out, log, _ = self.finish(proc, QUICK)
                stderr = proc.stderr_text
                self.assertEqual(code, 0, out)
                self.assertIn("正在进行文件下载(urlDownload)......[×]", out)
                [error_line] = [line for line in log.split("\r\n") if "服务器返回的错误是：" in line]
                self.assertIn(quoted, error_line)
                self.assertNotIn(password, out)
                self.assertNotIn(password, log)
                self.assertNotIn(password, stderr)

    def test_interrupted_run_removes_its_file_and_ends_with_130(self):
        drip = [(("GET", r"^/drip\.bin$"),
                 endless(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk(b"d"),
                         0.05))]
        download = ["--download", "-f", self.endpoint + "/drip.bin", "-a", "127.0.0.1"]
        cases = [
            # WinHTTP waits out the head's time limit before the interruption is looked at.
            ("SIGINT while the service holds the upload's answer", signal.SIGINT,
             self.upload_args(), [(("PUT", "/"), hold)], not WINDOWS),
            # Under Wine SIGINT reaches the program as Ctrl-C; SIGTERM is no console event.
            ("SIGINT while the download by URL drips", signal.SIGINT, download, drip, True),
            ("SIGTERM while the download by URL drips", signal.SIGTERM, download, drip,
             not WINDOWS),
        ]
        for name, sig, args, rules, runs_here in cases:
            if not runs_here:
                continue
            with self.subTest(name):
                self.setUp()
                self.service.rules = rules
                proc = self.start(*args)
                deadline = time.monotonic() + QUICK
                while not any(t != "/" for _, t in self.service.requests):
                    self.assertLess(time.monotonic(), deadline, "the transfer never began")
                    time.sleep(0.05)
                time.sleep(0.5)  # well into the transfer
                proc.send_signal(sig)
                code, out, log, _ = self.finish(proc, QUICK)
                self.assertEqual(code, 130, out)
                self.assertTrue(log.endswith("运行被中断(收到中断信号)，正在进行的操作已终止，程序退出"
                                             "\r\n"), log[-300:])
                self.assertNotIn("修改建议", log)
                self.assertEqual([n for n in self.left() if re.fullmatch(TEMP_NAME, n)], [])

    @unittest.skipIf(WINDOWS, "WinHTTP waits out the completion's 60-s head limit first")
    def test_interrupted_multipart_completion_leaves_neither_file_nor_checkpoint(self):
        initiate = (b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: %d"
                    b"\r\n\r\n")
        doc = (b"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult>"
               b"<Bucket>" + BUCKET.encode() + b"</Bucket><Key>k</Key><UploadId>u1</UploadId>"
               b"</InitiateMultipartUploadResult>")
        self.service.rules = [
            (("POST", r"\?uploads"), initiate % len(doc) + doc),
            (("PUT", r"partNumber="),
             b"HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nContent-Length: 0\r\n\r\n"),
            (("POST", r"uploadId="), hold),
        ]
        proc = self.start(*self.upload_args("-m", "multipart"))
        deadline = time.monotonic() + QUICK
        while not any(m == "POST" and "uploadId=" in t for m, t in self.service.requests):
            self.assertLess(time.monotonic(), deadline, "the completion was never sent")
            time.sleep(0.05)
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        code, out, log, _ = self.finish(proc, QUICK)
        self.assertEqual(code, 130, out)
        self.assertTrue(log.endswith("运行被中断(收到中断信号)，正在进行的操作已终止，程序退出\r\n"))
        self.assertEqual(self.left(), [])

    @unittest.skipUnless(SLOW, "waits the full 60-s header limit; set ZUQ_SLOW_TESTS=1")
    def test_plain_gets_give_up_at_the_header_limit(self):
        cases = [
            ("the download by URL", ["--download", "-f", self.endpoint + "/silent.bin"],
             (("GET", r"^/silent\.bin$"), hold),
             '服务器返回的错误是：Get "%s/silent.bin": timeout awaiting response headers '
             "(none within 60s after the request was sent)" % self.endpoint),
            ("the HTTP check", self.upload_args(), (("GET", r"^/$"), hold),
             '\r\n\r\nGet "%s": timeout awaiting response headers '
             "(none within 60s after the request was sent)\r\n" % self.endpoint),
        ]
        for name, args, rule, text in cases:
            with self.subTest(name):
                self.setUp()
                self.service.rules = [rule]
                started = time.monotonic()
                code, out, log, _ = self.finish(self.start(*args, "-a", "127.0.0.1"),
                                                3 * HEADER_LIMIT)
                self.assertGreaterEqual(time.monotonic() - started, HEADER_LIMIT - 1)
                self.assertEqual(code, 0, out)
                self.assertIn(text, log)


if __name__ == "__main__":
    unittest.main()
