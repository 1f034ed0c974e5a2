"""Odd local input and a careless user, end to end: a console closed early, a URL without a
scheme the tool can fetch, save paths and source files that are no regular files, two runs
sharing a second, passwords and signatures in URL-like arguments, and the log file's mode."""

import os
import re
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, WINDOWS, ZUQPROBE, ProbeTestCase, probe_env,
                         program_path)

TEMP_NAME = re.compile(r"^zuquploadtmp\d{9}$")


class ClosedConsoleTest(ProbeTestCase):
    def test_run_goes_on_when_the_console_closes_early(self):
        # `zuqprobe --upload ... | head -c 5`: the reader goes away after five bytes.
        proc = subprocess.Popen(
            [ZUQPROBE, "--upload", "-p", self.endpoint, "-i", KEY_ID, "-k", SECRET, "-b", BUCKET,
             "-a", "127.0.0.1"],
            cwd=self.cwd, env=probe_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.assertEqual(len(proc.stdout.read(5)), 5)
        proc.stdout.close()
        try:
            _, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("the run did not end")
        self.assertEqual(proc.returncode, 0, err)
        names = os.listdir(self.cwd)
        self.assertEqual([n for n in names if TEMP_NAME.match(n)], [])  # the test file is gone
        [log] = [n for n in names if n.startswith("logZuqProbe")]
        with open(os.path.join(self.cwd, log), "rb") as f:
            text = f.read().decode("utf-8")
        self.assertIn("文件上传成功!", text)
        # The run reached its end: the result's last line, then at most the network section and
        # the transfer section.
        self.assertRegex(text, r"上传的OBJECTNAME的保名称是：zuquploadtmp\d{9}\r\n"
                               r"(\r\n\*{25} \t 网络详情 \t \*{25}\r\n[^*]*)?"
                               r"(\r\n\*{25} \t 传输详情 \t \*{25}\r\n[^*]*【时钟】\r\n[^\r\n]+\r\n)?$")
        self.assertEqual(self.emu.objects(BUCKET), [])


class UrlSchemeTest(ProbeTestCase):
    def test_only_http_and_https_urls_are_fetched(self):
        self.emu.put_object(BUCKET, "obj.bin", b"public body", public=True)
        host = "%s.%s" % (BUCKET, self.emu.endpoint)
        # Without "//" the host reads as the scheme: the GET fails and no file is made.
        url = host + "/obj.bin"
        run = self.run_probe("--download", "-f", url, "-a", "127.0.0.1")
        self.assertEqual(run.returncode, 0)
        self.assertIn("正在进行文件下载(urlDownload)......[×]\n", run.stdout)
        self.assertIn("文件下载异常:请求的URL(%s)地址格式不正确\r\n 服务器返回的错误是：Get \"%s\": "
                      "unsupported protocol scheme \"%s.localhost\"\r\n" % (url, url, BUCKET),
                      run.stdout)
        self.assertEqual(run.files_left(), [])
        # The HTTP check asks the host once; the download does not ask again.
        self.assertEqual(len([r for r in self.emu.requests() if r["path"] == "/obj.bin"]), 1)
        os.remove(run.log_path())

        # The scheme is read in any case.
        run = self.run_probe("--download", "-f", "HTTP://" + host + "/obj.bin", "-a", "127.0.0.1")
        self.assertIn("正在进行文件下载(urlDownload)......[√]\n", run.stdout)
        with open(os.path.join(self.cwd, "obj.bin"), "rb") as f:
            self.assertEqual(f.read(), b"public body")


class NotRegularFileTest(ProbeTestCase):
    """A save path or source file that is a device, a pipe or a socket is refused in the argument
    stage: nothing is asked of the service and the file stays as it was."""

    SAVE_ADVICE = ("本地保存文件检测异常:参数-t(%s)指向的不是普通文件(可能是设备、管道或套接字)，"
                   "下载不会删除、清空或写入它，请指定一个普通文件或目录")
    SRC_ADVICE = ("上传的不是普通文件:请检查filePath(%s)不是普通文件(可能是设备、管道或套接字)，"
                  "请提供一个普通文件")

    def make(self, kind):
        """A file of `kind` in the working directory; its name and a fingerprint of it."""
        path = os.path.join(self.cwd, kind)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "socket":
            s = socket.socket(socket.AF_UNIX)
            s.bind(path)
            s.close()
        elif kind == "device":
            os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # what /dev/null is
        return kind

    def fingerprint(self, name):
        st = os.lstat(os.path.join(self.cwd, name))
        return st.st_ino, stat.S_IFMT(st.st_mode), st.st_rdev

    def kinds(self):
        if WINDOWS:
            return []
        kinds = ["fifo", "socket"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            kinds.append("device")  # only root may make a device node
        return kinds

    def by_name(self, to):
        return ["--download", "-p", self.endpoint, "-i", KEY_ID, "-k", SECRET, "-b", BUCKET,
                "-a", "127.0.0.1", "-t", to]

    def by_url(self, to, key="obj.bin"):
        url = "http://%s.%s/%s" % (BUCKET, self.emu.endpoint, key)
        return ["--download", "-f", url, "-a", "127.0.0.1"] + (["-t", to] if to else [])

    def upload(self, src):
        return ["--upload", "-p", self.endpoint, "-i", KEY_ID, "-k", SECRET, "-b", BUCKET,
                "-a", "127.0.0.1", "-s", src]

    def test_refused_before_any_request(self):
        cases = []  # (what, args, console line, advice, name in the working directory or None)
        for kind in self.kinds():
            absolute = program_path(os.path.join(self.cwd, kind))
            cases += [
                ("by name, full path", kind, self.by_name(absolute), "正在对参数进行基本检测......[×]",
                 self.SAVE_ADVICE % absolute),
                ("by name, bare name", kind, self.by_name(kind), "正在对参数进行基本检测......[×]",
                 self.SAVE_ADVICE % kind),
                ("by URL, full path", kind, self.by_url(absolute), "正在对参数进行初步检测......[×]",
                 self.SAVE_ADVICE % absolute),
                ("by URL, the URL's name", kind, self.by_url(None, kind),
                 "正在对参数进行初步检测......[×]", self.SAVE_ADVICE % absolute),
                ("upload", kind, self.upload(kind), "正在对上传的参数进行解析......[×]",
                 self.SRC_ADVICE % kind),
            ]
        if WINDOWS:
            cases += [
                ("by URL, NUL", None, self.by_url("NUL"), "正在对参数进行初步检测......[×]",
                 self.SAVE_ADVICE % "NUL"),
                ("upload, NUL", None, self.upload("NUL"), "正在对上传的参数进行解析......[×]",
                 self.SRC_ADVICE % "NUL"),
            ]
        else:
            # Read whole, it never ends.
            cases.append(("upload, endless device", None, self.upload("/dev/zero"),
                          "正在对上传的参数进行解析......[×]", self.SRC_ADVICE % "/dev/zero"))
        for what, kind, args, line, advice in cases:
            with self.subTest(what=what, kind=kind):
                if kind and not os.path.lexists(os.path.join(self.cwd, kind)):
                    self.make(kind)
                before = self.fingerprint(kind) if kind else None
                self.emu.clear_requests()
                run = self.run_probe(*args, timeout=60)
                self.assertEqual(run.returncode, 0)
                self.assertIn(line + "\n", run.stdout)
                self.assertIn(advice, run.stdout)
                self.assertEqual(self.emu.requests(), [])
                if kind:
                    self.assertEqual(self.fingerprint(kind), before)
                os.remove(run.log_path())

    def test_regular_file_behind_the_name_is_still_replaced(self):
        # Only the kinds above are refused: a regular file named with its directory is replaced
        # by the object.
        self.emu.put_object(BUCKET, "obj.bin", b"object", public=True)
        kept = os.path.join(self.cwd, "kept.bin")
        with open(kept, "wb") as f:
            f.write(b"old content")
        run = self.run_probe(*self.by_url(program_path(kept)), timeout=60)
        self.assertIn("正在进行文件下载(urlDownload)......[√]\n", run.stdout)
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"object")


class LogNameClashTest(ProbeTestCase):
    def test_run_in_the_same_second_takes_the_next_free_name(self):
        # Logs of earlier runs under every name this run could pick in the next seconds.
        now = time.time()
        taken = {}
        for offset in range(-2, 30):
            name = "logZuqProbe%s.txt" % time.strftime("%Y%m%d%H%M%S", time.localtime(now + offset))
            taken[name] = ("earlier run %d" % offset).encode()
            with open(os.path.join(self.cwd, name), "wb") as f:
                f.write(taken[name])
        run = self.run_probe("--upload", "-a", "127.0.0.1")  # ends at the argument check
        m = re.search(r"日志文件名：(logZuqProbe(\d{14}))-2\.txt\n", run.stdout)
        self.assertIsNotNone(m, run.stdout)
        self.assertIn(m.group(1) + ".txt", taken)
        self.assertIn("日志文件完整路径：%s-2.txt\n" % program_path(os.path.join(self.cwd, m.group(1))),
                      run.stdout)
        with open(os.path.join(self.cwd, m.group(1) + "-2.txt"), "rb") as f:
            self.assertIn("EndPoint 不能为空！".encode(), f.read())
        for name, content in taken.items():
            with open(os.path.join(self.cwd, name), "rb") as f:
                self.assertEqual(f.read(), content, name)


class UrlPasswordTest(ProbeTestCase):
    """A password in any URL-like argument shows nowhere: not on the console, not in the log."""

    PASSWORD = "Pw-7d1e-hidden"

    def test_password_of_every_url_like_argument_is_hidden(self):
        pw = self.PASSWORD
        ep = "http://user:%s@%s" % (pw, self.emu.endpoint)
        shown_ep = ep.replace(pw, "xxxxx")
        creds = ["-i", KEY_ID, "-k", SECRET, "-b", BUCKET]
        scheme_relative = "//user:%s@%s.%s/obj.bin" % (pw, BUCKET, self.emu.endpoint)
        cases = [
            # (what, args, a fault on the HTTP check, texts the console must show)
            ("upload, -p", ["--upload", "-p", ep, "-a", "127.0.0.1"] + creds, True,
             ["EndPoint(%s)访问错误" % shown_ep]),
            ("download by name, -p", ["--download", "-p", ep, "-a", "127.0.0.1"] + creds, True,
             ["EndPoint(%s)访问错误" % shown_ep]),
            ("download by URL, -p and a scheme-relative -f",
             ["--download", "-f", scheme_relative, "--endpoint=" + ep, "-a", "127.0.0.1"], False,
             ["请求的URL(%s)" % scheme_relative.replace(pw, "xxxxx")]),
            ("check address", ["--upload", "-p", self.endpoint, "-a",
                               "http://user:%s@[::1" % pw] + creds, False,
             ["-a或--addr(http://user:xxxxx@[::1)不符合http域名规范"]),
            ("misspelt option", ["--upload", "--frm=http://user:%s@h/x" % pw], False,
             ["Bad flag: --frm=http://user:xxxxx@h/x"]),
        ]
        for what, args, no_server, texts in cases:
            with self.subTest(what=what):
                self.emu.clear_faults()
                if no_server:
                    self.emu.fault("any", drop_header="Server", times=0)
                run = self.run_probe(*args, timeout=120)
                for text in texts:
                    self.assertIn(text, run.stdout)
                self.assertNotIn(pw, run.stdout + run.stderr)
                for name in os.listdir(self.cwd):
                    with open(os.path.join(self.cwd, name), "rb") as f:
                        data = f.read()
                    self.assertNotIn(pw.encode(), data, name)
                    if name.startswith("logZuqProbe"):
                        self.assertIn(b"user:xxxxx@", data)  # the command line
                    os.remove(os.path.join(self.cwd, name))

    def test_endpoint_password_and_signature_reach_no_output(self):
        # The runs get past the checks: the endpoint's password rides on the host every storage
        # request names, the signature on the URL the download fetches.
        pw, sig = self.PASSWORD, "Sig-4c0ffee-hidden"
        ep = "http://user:%s@%s" % (pw, self.emu.endpoint)
        creds = ["-i", KEY_ID, "-k", SECRET, "-b", BUCKET, "-a", "127.0.0.1"]
        signed = "http://%s.%s/obj.bin?Expires=1999999999&ZUQAccessKeyId=%s&Signature=%s" % (
            BUCKET, self.emu.endpoint, KEY_ID, sig)
        cases = [
            ("upload", ["--upload", "-p", ep] + creds, "user:xxxxx@"),
            ("download by name", ["--download", "-p", ep, "-o", "obj.bin"] + creds, "user:xxxxx@"),
            ("download by URL", ["--download", "-f", signed, "-a", "127.0.0.1"], "Signature=xxxxx"),
        ]
        for what, args, mask in cases:
            with self.subTest(what=what):
                run = self.run_probe(*args, timeout=120)
                self.assertIn("修改建议", run.stdout)
                self.assertIn(mask, run.stdout)
                for secret in (pw, sig):
                    self.assertNotIn(secret, run.stdout + run.stderr)
                for name in os.listdir(self.cwd):
                    with open(os.path.join(self.cwd, name), "rb") as f:
                        data = f.read()
                    for secret in (pw, sig):
                        self.assertNotIn(secret.encode(), data, name)
                    os.remove(os.path.join(self.cwd, name))


@unittest.skipIf(WINDOWS, "permission bits and umask are POSIX")
class LogModeTest(unittest.TestCase):
    def test_log_gets_the_mode_of_an_ordinary_new_file(self):
        if not ZUQPROBE:
            self.skipTest("ZUQPROBE names no binary")
        for umask, mode in [(0o022, 0o644), (0o077, 0o600)]:
            with self.subTest(umask=oct(umask)), tempfile.TemporaryDirectory() as cwd:
                subprocess.run([ZUQPROBE, "--upload", "-a", "127.0.0.1"], cwd=cwd, env=probe_env(),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                               preexec_fn=lambda: os.umask(umask))
                logs = [n for n in os.listdir(cwd) if n.startswith("logZuqProbe")]
                self.assertEqual(len(logs), 1, logs)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(cwd, logs[0])).st_mode), mode)


if __name__ == "__main__":
    unittest.main()
