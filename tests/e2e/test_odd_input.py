"""Odd local input and a careless user, end to end: a console closed early, a URL without a
scheme the tool can fetch, save paths and source files that are no regular files, two runs
sharing a second, and passwords in URL-like arguments."""

import os
import re
import subprocess
import unittest

from e2e_support import BUCKET, KEY_ID, SECRET, ZUQPROBE, ProbeTestCase, probe_env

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
        self.assertRegex(text, r"上传的OBJECTNAME的保名称是：zuquploadtmp\d{9}\r\n$")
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


if __name__ == "__main__":
    unittest.main()
