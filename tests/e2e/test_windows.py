"""The Windows build under Wine, end to end against the emulator (a Linux process that the .exe
reaches on loopback): every upload mode and the download succeed with the Windows form of the
log, the Windows command names and arguments, and Windows paths; and with a Chinese console
(code page 936 as reported by the system's own chcp) the log is GBK while the console shows the
texts as Unicode. Runs only for the Windows build (ZUQ_E2E_PLATFORM=windows)."""

import os
import pty
import re
import select
import subprocess
import time
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, WINDOWS, ZUQPROBE, ProbeTestCase, probe_env,
                         program_join, program_path)

TEST_TEXT = ("zuq help you,zuq help you,zuq help you，zuq help you，zuq help you，zuq help you，"
             "zuq help you，zuq help you，zuq help you!").encode()


def run_in_terminal(args, cwd, env, timeout=120):
    """Runs the program on a pseudo terminal, so that under Wine it has a console; returns its
    exit status and the text the terminal received (UTF-8, without line-end carriage returns)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([ZUQPROBE, *args], cwd=cwd, env=env, stdin=slave, stdout=slave,
                            stderr=slave)
    os.close(slave)
    # Read until the program has ended and the terminal is drained. Not until end of file: a
    # Wine service process started by this run may keep the terminal open after the program ends.
    received = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other side is gone
                break
            if not chunk:
                break
            received += chunk
        elif proc.poll() is not None:
            break
    os.close(master)
    status = proc.wait(timeout=timeout)
    # Wine's console adds cursor controls between writes; the text is what lies between them.
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", received.decode("utf-8", "replace"))
    return status, text.replace("\r", "")


@unittest.skipUnless(WINDOWS, "runs the Windows build only")
class WindowsProbeTest(ProbeTestCase):
    def probe(self, *args):
        return self.run_probe(*args, "-i", KEY_ID, "-k", SECRET, "-p", self.endpoint,
                              "-b", BUCKET, "-a", "127.0.0.1")

    def check_windows_log(self, run, host):
        log = run.log_text()
        self.assertIn("Operating System:windows_amd64\r\n", log)
        # Windows ping sends four echoes by itself; the route tracer is tracert.
        self.assertIn("Command => ping  127.0.0.1\r\n", log)
        self.assertIn("Command => ping  %s\r\n" % host, log)
        self.assertIn("Command => tracert  %s\r\n" % host, log)
        self.assertIn("Command => nslookup  %s\r\n" % host, log)
        self.assertIn("日志文件完整路径：%s\n" % program_path(run.log_path()),
                      run.stdout.replace("\r", ""))
        self.assertNotIn(SECRET, run.stdout + log)

    def test_every_upload_mode_succeeds(self):
        for mode in ("normal", "append", "multipart"):
            with self.subTest(mode=mode):
                self.emu.reset()
                for name in os.listdir(self.cwd):
                    os.remove(os.path.join(self.cwd, name))
                run = self.probe("--upload", "-m", mode)
                self.assertEqual(run.returncode, 0)
                self.assertIn("正在进行文件上传(%s)......[√]\n" % mode, run.stdout)
                self.assertIn("文件上传成功!", run.stdout)
                self.check_windows_log(run, "localhost")
                tmp = [line for line in run.log_text().split("\r\n")
                       if line.startswith("正在删除文件：")]
                self.assertEqual(len(tmp), 1, run.log_text())
                self.assertTrue(tmp[0].startswith("正在删除文件：" + program_join(self.cwd, "")),
                                tmp[0])
                self.assertEqual(run.files_left(), [])
                self.assertEqual(self.emu.objects(BUCKET), [])

    def test_download_of_the_test_object_succeeds(self):
        run = self.probe("--download")
        self.assertEqual(run.returncode, 0)
        self.assertIn("文件下载成功!", run.stdout)
        self.check_windows_log(run, BUCKET + ".localhost")
        saved = run.files_left()
        self.assertEqual(len(saved), 1)
        self.assertTrue(saved[0].startswith("zuqfilestore"), saved)
        with open(os.path.join(self.cwd, saved[0]), "rb") as f:
            self.assertEqual(f.read(), TEST_TEXT)
        self.assertEqual(self.emu.objects(BUCKET), [])

    def test_refused_signature_is_reported_from_the_error_document(self):
        # The service's XML error document, decoded on Windows, gives the report its fields.
        run = self.run_probe("--upload", "-i", KEY_ID, "-k", "WrongSecretTyped4711",
                             "-p", self.endpoint, "-b", BUCKET, "-a", "127.0.0.1")
        self.assertEqual(run.returncode, 0)
        self.assertIn("正在进行文件上传(normal)......[×]\n", run.stdout)
        self.assertIn("\r\nErrorCode: SignatureDoesNotMatch \r\n", run.stdout)
        self.assertIn("\r\nStatusCode:403 \r\n", run.stdout)
        self.assertRegex(run.stdout, r"\r\nRequestId:\S+ \r\n")
        self.assertNotIn("WrongSecretTyped4711", run.stdout + run.log_text())
        self.assertEqual(run.files_left(), [])

    def test_chinese_console_gets_unicode_and_the_log_is_gbk(self):
        locpath = os.environ.get("ZUQ_ZH_LOCPATH", "")
        net_only = os.environ.get("ZUQ_WINE_NET_ONLY", "")
        if not locpath or not net_only:
            self.skipTest("needs ZUQ_ZH_LOCPATH and ZUQ_WINE_NET_ONLY (set by scripts/test-windows)")
        # The network stand-ins only: the code page comes from the system's own chcp.com, which
        # reports the console's code page, 936 for a Chinese locale.
        env = probe_env({"LC_ALL": "zh_CN.UTF-8", "LOCPATH": locpath, "ZUQ_WINEPATH": net_only})
        status, console = run_in_terminal(
            ["--upload", "-m", "normal", "-o", "中文对象.txt", "-i", KEY_ID, "-k", SECRET,
             "-p", self.endpoint, "-b", BUCKET, "-a", "127.0.0.1"], self.cwd, env)
        self.assertEqual(status, 0, console)
        for text in ("正在对上传的参数进行解析......", "正在进行文件上传(normal)......",
                     "文件上传成功!", "上传文件的大小："):
            self.assertIn(text, console)
        logs = [n for n in os.listdir(self.cwd) if n.startswith("logZuqProbe")]
        self.assertEqual(len(logs), 1)
        with open(os.path.join(self.cwd, logs[0]), "rb") as f:
            log = f.read()
        self.assertIn("中".encode("gbk"), log)
        self.assertEqual("中".encode("gbk"), b"\xd6\xd0")
        self.assertIn("基本信息".encode("gbk"), log)
        self.assertIn("上传的OBJECTNAME的保名称是：中文对象.txt".encode("gbk"), log)
        self.assertNotIn("中".encode("utf-8"), log)
        self.assertIn(b"Operating System:windows_amd64\r\n", log)


if __name__ == "__main__":
    unittest.main()
