"""The download by object name, end to end against the emulator: where the object is saved, the
test object's round trip, the refusals, and a download followed by an upload in one run."""

import os
import re
import socket
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, SEP, ProbeTestCase, local_path, program_join)

TEST_TEXT = ("zuq help you,zuq help you,zuq help you，zuq help you，zuq help you，zuq help you，"
             "zuq help you，zuq help you，zuq help you!").encode()
DOWNLOAD_LINE = "正在进行文件下载......"
STAMP = r"[0-9]{14}"


class DownloadByNameTest(ProbeTestCase):
    def download(self, *extra, key=SECRET, env=None):
        return self.run_probe("--download", "-i", KEY_ID, "-k", key, "-p", self.endpoint,
                              "-b", BUCKET, "-a", "127.0.0.1", *extra, env=env)

    def saved_path(self, run):
        """The local file the log names as the download's destination, as the program wrote
        it."""
        m = re.search(r"下载OBJECTNAME的保存地址是：(.*)\r\n", run.log_text())
        self.assertIsNotNone(m, run.log_text())
        return m.group(1)

    def read(self, path):
        """The bytes of the file at `path`, a path as the program writes it."""
        with open(os.path.join(self.cwd, local_path(path)), "rb") as f:
            return f.read()

    def report(self, run):
        return run.stdout[run.stdout.index("修改建议"):]

    def test_named_object_lands_where_to_points(self):
        data = os.urandom(3000)
        self.emu.put_object(BUCKET, "dir/data.bin", data)
        os.mkdir(os.path.join(self.cwd, "out"))
        for name in ("out/old.bin", "bare.bin"):
            with open(os.path.join(self.cwd, name), "wb") as f:
                f.write(b"old bytes that must not stay in front")
        out = program_join(self.cwd, "out")
        cases = [
            ([], re.escape(program_join(self.cwd, "zuqfilestore")) + STAMP),
            (["-t", out + SEP], re.escape(out + SEP + "zuqfilestore") + STAMP),
            (["-t", out + SEP + "new.bin"], re.escape(out + SEP + "new.bin")),
            # An existing file is replaced, with or without a directory part.
            (["-t", out + SEP + "old.bin"], re.escape(out + SEP + "old.bin")),
            (["-t", "bare.bin"], re.escape(program_join(self.cwd, "bare.bin"))),
            # A relative path with a directory stays relative; "/" separates on every platform,
            # and Windows writes the path back with its own separator.
            (["-t", "out/rel.bin"], re.escape("out" + SEP + "rel.bin")),
        ]
        for extra, want in cases:
            with self.subTest(to=extra):
                run = self.download("-o", "dir/data.bin", *extra)
                self.assertEqual(run.returncode, 0)
                self.assertIn(DOWNLOAD_LINE + "[√]\n", run.stdout)
                self.assertIn("下载文件大小：2KB\n", run.stdout.replace("\r", ""))
                self.assertRegex(run.stdout, r"下载文件时间：[0-9.]+(ns|µs|ms|s)\r\n")
                path = self.saved_path(run)
                self.assertRegex(path, "^" + want + "$")
                self.assertEqual(self.read(path), data)
                self.assertIn("下载的OBJECTNAME是：dir/data.bin\r\n", run.log_text())
                self.assertSecretNowhere(run)
                os.remove(run.log_path())
        # The named object is the user's: it stays.
        self.assertEqual(self.emu.object(BUCKET, "dir/data.bin"), data)

    def test_test_object_is_uploaded_downloaded_and_deleted(self):
        run = self.download()
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout.count("[√]"), 3)
        self.assertIn("下载文件大小：129B", run.stdout)
        log = run.log_text()
        m = re.search(r"创建临时的Object\((zuqprobeTestDownload" + STAMP + r")\)\.\.\.\.\.\.成功\r\n",
                      log)
        self.assertIsNotNone(m, log)
        name = m.group(1)
        self.assertIn("删除临时创建的object(" + name + ")......成功 \r\n", log)
        self.assertIn("下载的OBJECTNAME是：" + name + "\r\n", log)
        path = self.saved_path(run)
        self.assertRegex(path,
                         "^" + re.escape(program_join(self.cwd, "zuqfilestore")) + STAMP + "$")
        self.assertEqual(self.read(path), TEST_TEXT)
        self.assertEqual(len(TEST_TEXT), 129)
        self.assertEqual(self.emu.objects(BUCKET), [])
        put = [r for r in self.emu.requests() if r["method"] == "PUT"]
        self.assertEqual([(r["key"], r["headers"].get("Content-Type")) for r in put],
                         [(name, "application/octet-stream")])
        self.assertSecretNowhere(run)

    def test_missing_object_leaves_no_local_file(self):
        run = self.download("-o", "missing.bin", "-t", "got.bin")
        self.assertEqual(run.returncode, 0)
        self.assertIn(DOWNLOAD_LINE + "[×]\n", run.stdout)
        self.assertIn("文件下载失败!", run.stdout)
        report = self.report(run)
        self.assertIn("提供的Object(missing.bin)可能在服务器端不存在，请检查Object是否正确", report)
        self.assertIn("ErrorCode: NoSuchKey \r\n", report)
        self.assertIn("StatusCode:404 \r\n", report)
        self.assertEqual(run.files_left(), [])
        self.assertIn("创建临时文件：" + program_join(self.cwd, "got.bin") + "......成功\r\n",
                      run.log_text())
        self.assertSecretNowhere(run)

    def test_refusals_before_and_during_the_transfer(self):
        """Each refusal ends the run at its step; the test object stays when it was made."""
        missing_dir = program_join(self.cwd, "nope", "f.bin")
        with socket.socket() as s:  # a loopback port nobody answers on
            s.bind(("127.0.0.1", 0))
            refused = "http://user:%s@127.0.0.1:%d" % ("%s", s.getsockname()[1])
        cases = [
            # (extra arguments, secret, line that fails, report texts, objects left)
            (["-t", missing_dir], SECRET, DOWNLOAD_LINE,
             ["路径不存在:请检查路径(" + missing_dir + ")中的目录(" +
              program_join(self.cwd, "nope") + SEP + ")不存在",
              "参数检测异常:文件路径不正确！参数-t(" + missing_dir + ")"], 1),
            ([], "wrong-secret", DOWNLOAD_LINE,
             ["提供的AccessKeySecret可能不正确", "ErrorCode: SignatureDoesNotMatch"], 0),
            (["-o", "x", "-b", "Bad_Bucket"], SECRET, "正在对参数进行基本检测......",
             ["Bucket检测异常:Bucket名称只能包括小写字母，数字和短横线(-)",
              "WithOutUrl Download:输入的参数存在问题"], 0),
            # The endpoint's password is shown masked in the HTTP check's advice.
            (["-p", refused % "pw-7731"], SECRET, "正在进行网络检测......",
             ["网络检测(HTTP)异常:EndPoint(%s)访问错误,请输入正确的EndPoint\r\n" %
              (refused % "xxxxx")], 0),
        ]
        for extra, secret, line, texts, left in cases:
            with self.subTest(extra=extra, secret=secret):
                self.emu.reset()
                run = self.download(*extra, key=secret)
                self.assertEqual(run.returncode, 0)
                self.assertIn(line + "[×]\n", run.stdout)
                report = self.report(run)
                for text in texts:
                    self.assertIn(text, report)
                objects = self.emu.objects(BUCKET)
                self.assertEqual(len(objects), left, objects)
                if left:
                    self.assertRegex(objects[0]["key"], "^zuqprobeTestDownload" + STAMP + "$")
                    self.assertIn("......成功\r\n", run.log_text())
                self.assertEqual(run.files_left(), [])
                self.assertNotIn(SECRET, run.stdout + run.log_text())
                self.assertNotIn("pw-7731", run.stdout + run.log_text())
                os.remove(run.log_path())

    def test_download_then_upload_in_one_run(self):
        # A failing download ends the run: no upload, one log-information section.
        run = self.download("-o", "missing.bin", "--upload")
        self.assertEqual(run.returncode, 0)
        self.assertIn("文件下载失败!", run.stdout)
        self.assertNotIn("正在对上传的参数进行解析", run.stdout)
        self.assertEqual(run.stdout.count("日志信息"), 1)
        self.assertEqual([r["method"] for r in self.emu.requests()], ["GET", "GET"])
        os.remove(run.log_path())
        for name in os.listdir(self.cwd):
            os.remove(os.path.join(self.cwd, name))

        run = self.download("--upload")
        self.assertEqual(run.returncode, 0)
        out = run.stdout
        self.assertLess(out.index("文件下载成功!"), out.index("正在对上传的参数进行解析"))
        self.assertIn("文件上传成功!", out)
        self.assertEqual(out.count("日志信息"), 2)
        log = run.log_text()
        for trailer in ("下载的OBJECTNAME是：zuqprobeTestDownload", "下载OBJECTNAME的保存地址是：",
                        "上传的OBJECTNAME的保名称是：zuquploadtmp"):
            self.assertEqual(log.count(trailer), 1, trailer)
            self.assertNotIn(trailer, out)
        self.assertLess(log.index("下载结果"), log.index("上传结果"))
        self.assertEqual(self.emu.objects(BUCKET), [])
        # The downloaded file stays; the upload's temporary file is gone.
        self.assertEqual(len(run.files_left()), 1)
        self.assertRegex(run.files_left()[0], "^zuqfilestore" + STAMP + "$")
        self.assertSecretNowhere(run)


if __name__ == "__main__":
    unittest.main()
