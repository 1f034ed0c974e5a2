"""A run that is interrupted, or started with odd standard streams, end to end: SIGHUP (a closed
terminal) and SIGTERM end it like Ctrl-C, also while a network command runs or while the console
is a full pipe nobody reads; a closed standard output never lets console text into the log."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from e2e_support import BUCKET, KEY_ID, SECRET, WINDOWS, ZUQPROBE, probe_env

INTERRUPTED_LINE = "运行被中断(收到中断信号)，正在进行的操作已终止，程序退出\r\n"
TEMP_NAME = r"zuquploadtmp\d+"


@unittest.skipIf(WINDOWS, "POSIX signals and descriptors")
class InterruptionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not ZUQPROBE:
            raise unittest.SkipTest("ZUQPROBE names no binary")

    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="zuqprobe-interrupt-")
        self.addCleanup(shutil.rmtree, self.cwd, ignore_errors=True)
        self.calls = os.path.join(self.cwd, "calls")

    def upload_args(self):
        # Nothing listens there: every case ends before a request is sent.
        return ["--upload", "-i", KEY_ID, "-k", SECRET, "-b", BUCKET, "-p", "http://127.0.0.1:9",
                "-a", "127.0.0.1"]

    def start(self, env=None, **popen):
        popen.setdefault("stdout", subprocess.DEVNULL)
        return subprocess.Popen([ZUQPROBE, *self.upload_args()], cwd=self.cwd,
                                env=probe_env(env), stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **popen)

    def wait_for(self, what, bound=30.0):
        deadline = time.monotonic() + bound
        while not what():
            self.assertLess(time.monotonic(), deadline, "the run never got there")
            time.sleep(0.02)

    def ended_within(self, proc, bound):
        """The exit status, failing when the run is still there `bound` seconds on."""
        try:
            return proc.wait(bound)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail("the run did not end within %ss of the signal" % bound)

    def left(self):
        return [n for n in os.listdir(self.cwd) if n not in ("calls",)]

    def log_text(self):
        logs = [n for n in os.listdir(self.cwd) if n.startswith("logZuqProbe")]
        self.assertEqual(len(logs), 1, os.listdir(self.cwd))
        with open(os.path.join(self.cwd, logs[0]), "rb") as f:
            return f.read().decode("utf-8")

    def test_signal_during_a_slow_ping_ends_the_run_within_a_second(self):
        for sig, status in [(signal.SIGHUP, 129), (signal.SIGTERM, 130)]:
            with self.subTest(signal=sig.name):
                self.setUp()
                proc = self.start({"ZUQ_FAKE_CALLS": self.calls, "ZUQ_FAKE_PING_SLEEP": "30"})
                self.wait_for(lambda: os.path.exists(self.calls))
                time.sleep(0.2)  # well inside the ping
                self.assertTrue([n for n in self.left() if re.fullmatch(TEMP_NAME, n)],
                                "the upload's temporary file exists while the ping runs")
                proc.send_signal(sig)
                self.assertEqual(self.ended_within(proc, 1.0), status)
                log = self.log_text()
                self.assertTrue(log.endswith(INTERRUPTED_LINE), log[-300:])
                self.assertNotIn("修改建议", log)
                self.assertEqual([n for n in self.left() if re.fullmatch(TEMP_NAME, n)], [])

    def test_signal_while_the_console_is_a_full_pipe(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(write_end, False)
        try:  # fill it: the run's first console write blocks
            while True:
                os.write(write_end, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        try:
            proc = self.start(stdout=write_end)
        finally:
            os.close(write_end)
        time.sleep(1.0)
        self.assertIsNone(proc.poll(), "the run waits for room on its console")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended_within(proc, 5.0), 130)
        self.assertTrue(self.log_text().endswith(INTERRUPTED_LINE))
        self.assertEqual([n for n in self.left() if re.fullmatch(TEMP_NAME, n)], [])

    def test_closed_standard_output_keeps_console_text_out_of_the_log(self):
        proc = self.start({"ZUQ_FAKE_PING_FAIL_HOST": "127.0.0.1"},
                          preexec_fn=lambda: os.close(1))
        self.assertEqual(self.ended_within(proc, 60), 0)
        log = self.log_text()
        # The ping of the check address fails: the report is there, the console's progress
        # texts and the log's location are not.
        self.assertIn("网络检测异常", log)
        for console_only in ("正在进行网络检测......", "[×]", "日志文件完整路径："):
            self.assertNotIn(console_only, log)
        self.assertEqual([n for n in self.left() if re.fullmatch(TEMP_NAME, n)], [])


if __name__ == "__main__":
    unittest.main()
