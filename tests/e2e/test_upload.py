"""The upload probe end to end: the built zuqprobe against the emulator, with the stand-in
network commands, in every mode, and the ways it fails."""

import json
import os
import re
import socket
import unittest

from e2e_support import (BUCKET, KEY_ID, OS_NAME, SECRET, ProbeTestCase, command_line,
                         program_join, stand_in_env)

ARG_LINE = "正在对上传的参数进行解析......"
NET_LINE = "正在进行网络检测......"
UPLOAD_LINE = "正在进行文件上传(%s)......"
TIME_LINE = re.compile(r"上传文件的时间：(0|\d+ns|\d+(\.\d+)?(µs|ms)|(\d+h)?(\d+m)?\d+(\.\d+)?s)\r\n")

# The test file the probe writes when no --src is given, in a UTF-8 log code page.
TEMP_FILE_SIZE = len(("插入到文件\r\n" + "0\n" * 600 + "Vexmor存储服务" * 500 + "\r\n")
                     .encode("utf-8"))
SRC_SIZE = 250000  # three parts in multipart mode


def size_text(n):
    return "%dKB" % (n // 1024) if n >= 1024 else "%dB" % n


class UploadTest(ProbeTestCase):
    def upload(self, *extra, env=None, cwd=None, secret=SECRET):
        return self.run_probe("--upload", "--endpoint=" + self.endpoint, "--id=" + KEY_ID,
                              "--key=" + secret, "--bucket=" + BUCKET, "-a", "127.0.0.1", *extra,
                              env=env, cwd=cwd)

    def write_src(self, cwd, size=SRC_SIZE):
        os.makedirs(os.path.join(cwd, "data"))
        with open(os.path.join(cwd, "data", "src.bin"), "wb") as f:
            f.write(os.urandom(size))
        return "data/src.bin"

    def files_under(self, cwd):
        """Every file left below cwd but the log, as paths relative to cwd."""
        found = []
        for root, _, names in os.walk(cwd):
            for name in names:
                if not (root == cwd and name.startswith("logZuqProbe")):
                    found.append(os.path.relpath(os.path.join(root, name), cwd))
        return sorted(found)

    def assertFailedWith(self, run, mark_line, *advice_lines):
        """Exit status 0, the progress line that failed with its mark, the failure result and
        the given lines of the 修改建议 section on the console and in the log."""
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(mark_line, run.stdout)
        self.assertIn("上传文件失败!\n", run.stdout)
        log = run.log_text()
        self.assertIn("上传文件失败!\r\n", log)
        for line in advice_lines:
            self.assertIn(line, run.stdout)
            self.assertIn(line, log)

    def assertBucketEmpty(self):
        self.assertEqual(self.emu.objects(BUCKET), [])
        self.assertEqual(self.emu.uploads(BUCKET), [])

    # -- success -------------------------------------------------------------------------------

    def test_every_mode_uploads_reports_and_cleans_up(self):
        for mode in ("", "normal", "append", "multipart"):
            for with_src in (False, True):
                for obj in ("", "probe/chosen.txt"):
                    with self.subTest(mode=mode, src=with_src, object=obj):
                        self.check_success(mode, with_src, obj)

    def check_success(self, mode, with_src, obj):
        cwd = os.path.join(self.cwd, "%s-%d-%d" % (mode or "none", with_src, bool(obj)))
        os.makedirs(cwd)
        args = ["-m", mode] if mode else []
        src = self.write_src(cwd) if with_src else None
        if src:
            args += ["-s", src]
        if obj:
            args += ["-o", obj]
        self.emu.clear_requests()
        run = self.upload(*args, cwd=cwd)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("%s[√]\n%s[√]\n%s[√]\n" % (ARG_LINE, NET_LINE,
                                                 UPLOAD_LINE % (mode or "normal")), run.stdout)
        size = SRC_SIZE if src else TEMP_FILE_SIZE
        if mode == "append":
            size *= 2
        success = "\r\n文件上传成功!\r\n上传文件的大小：%s\r\n" % size_text(size)
        self.assertIn(success, run.stdout)
        self.assertRegex(run.stdout, TIME_LINE)

        log = run.log_text()
        if src:
            name = obj or "src.bin"
            # A --src file is never removed: the removal text has no outcome word.
            self.assertIn("正在删除文件：%s......\r\n" % src, log)
            self.assertEqual(self.files_under(cwd), [src])
        else:
            temp = re.search(r"创建临时文件创建临时文件(\S+?)成功", log)
            self.assertIsNotNone(temp, log)
            temp_name = re.search(r"zuquploadtmp\d{9}", log).group(0)
            name = obj or temp_name
            self.assertEqual(temp.group(1), name)
            self.assertIn("正在删除文件：%s......成功\r\n" % program_join(
                os.path.realpath(cwd), temp_name), log)
            self.assertEqual(self.files_under(cwd), [])

        if mode in ("", "normal"):
            self.assertIn("删除Object(%s )......成功\r\n" % name, log)
        else:
            self.assertIn("正在删除Object (%s)......成功\r\n" % name, log)
        for section in ("\r\n************************* \t 基本信息 \t*************************\r\n"
                        "\r\nOperating System:%s\r\n" % OS_NAME,
                        "************************* \tping\t *************************\r\n" +
                        command_line("ping", "127.0.0.1") + "\r\n",
                        command_line("tracert", "localhost") + "\r\n",
                        command_line("nslookup", "localhost") + "\r\n",
                        "************************* \t 上传结果 \t *************************\r\n",
                        success,
                        "上传的OBJECTNAME的保名称是：%s\r\n" % name):
            self.assertIn(section, log)

        # The object really went up under that name, by the mode's requests, and came down.
        sent = {(r["op"], r["status"]) for r in self.emu.requests() if r["key"] == name}
        wanted = {"": "put", "normal": "put", "append": "append", "multipart": "complete"}[mode]
        self.assertIn((wanted, 200), sent)
        self.assertIn(("delete", 204), sent)
        self.assertBucketEmpty()
        self.assertSecretNowhere(run)

    # -- the argument stage --------------------------------------------------------------------

    def test_unknown_mode_is_refused_without_a_mark(self):
        for mode in ("Normal", "APPEND"):
            with self.subTest(mode=mode):
                cwd = os.path.join(self.cwd, mode)
                os.makedirs(cwd)
                run = self.upload("-m", mode, cwd=cwd)
                self.assertFailedWith(
                    run, "\n" + ARG_LINE + "\r\n",
                    "-m(--node)检测异常:(%s)不是正确的上传模式，请选择合适的上传模式\r\n" % mode)
                self.assertNotIn("[", run.stdout.split(ARG_LINE)[1].split("\n")[0])
                self.assertEqual(self.files_under(cwd), [])

    def test_only_the_first_empty_argument_is_reported(self):
        cases = [
            (["--endpoint=", "--bucket="], "EndPoint 不能为空！"),
            (["--id="], "AccessKeyID 不能为空！"),
            (["--key="], "AccessKeySecret不能为空!"),
            (["--bucket="], "BucketName 不能为空!"),
        ]
        for args, advice in cases:
            with self.subTest(args=args):
                cwd = os.path.join(self.cwd, args[0].strip("-="))
                os.makedirs(cwd)
                run = self.upload(*args, cwd=cwd)
                self.assertFailedWith(run, ARG_LINE + "[×]\n", "参数检测异常:%s\r\n" % advice)
                self.assertEqual(run.stdout.count("参数检测异常"), 1)
                self.assertNotIn(NET_LINE, run.stdout)
                self.assertEqual(self.files_under(cwd), [])

    def test_bucket_name_rule(self):
        only = "Bucket检测异常:Bucket名称只能包括小写字母，数字和短横线(-)\r\n"
        first = "Bucket检测异常:Bucket名称必须以小写字母或者数字开头\r\n"
        for bucket, advice in (("my_bucket", only), ("-abc", first), ("Abc", only)):
            with self.subTest(bucket=bucket):
                cwd = os.path.join(self.cwd, bucket)
                os.makedirs(cwd)
                run = self.upload("--bucket=" + bucket, cwd=cwd)
                self.assertFailedWith(run, ARG_LINE + "[×]\n", advice)
                # The test file was written before the rule ran, and removed again.
                self.assertRegex(run.log_text(), r"正在删除文件：\S+zuquploadtmp\d{9}\.\.\.\.\.\.成功")
                self.assertEqual(self.files_under(cwd), [])

        # "|" passes the local rule; the name is then the service's (here the client's) to judge.
        cwd = os.path.join(self.cwd, "pipe")
        os.makedirs(cwd)
        run = self.upload("--bucket=a|b", cwd=cwd)
        self.assertIn(ARG_LINE + "[√]\n" + NET_LINE + "[√]\n", run.stdout)
        self.assertIn(UPLOAD_LINE % "normal" + "[×]\n", run.stdout)
        self.assertEqual(self.files_under(cwd), [])

    def test_src_that_is_missing_or_a_directory(self):
        os.makedirs(os.path.join(self.cwd, "adir"))
        run = self.upload("-s", "no/such.txt")
        self.assertFailedWith(run, ARG_LINE + "[×]\n",
                              "参数检测异常:文件上传路径 --src (no/such.txt)不存在!\r\n")
        run = self.upload("-s", "adir", cwd=self.cwd)
        self.assertIn("上传的不是文件肯能是目录:请检查filePath(adir)是目录，而不是文件\r\n",
                      run.stdout)
        self.assertEqual(self.files_under(self.cwd), [])

    # -- the network stage ---------------------------------------------------------------------

    def test_network_failures_end_the_probe_and_remove_the_test_file(self):
        with socket.socket() as s:  # a loopback port nobody answers on
            s.bind(("127.0.0.1", 0))
            refused = "http://127.0.0.1:%d" % s.getsockname()[1]
        cases = [
            ("tracert", stand_in_env("tracert", "STATUS", "1"), self.endpoint,
             "网络检测异常:可能没有安装tracert，也有可能是网络连接异常以及数据传输的效率过低!\r\n"),
            ("http", None, refused,
             "网络检测(HTTP)异常:EndPoint(%s)访问错误,请输入正确的EndPoint\r\n" % refused),
        ]
        for name, env, endpoint, advice in cases:
            with self.subTest(check=name):
                cwd = os.path.join(self.cwd, name)
                os.makedirs(cwd)
                run = self.upload("--endpoint=" + endpoint, env=env, cwd=cwd)
                self.assertFailedWith(run, ARG_LINE + "[√]\n" + NET_LINE + "[×]\n", advice)
                self.assertNotIn("正在进行文件上传", run.stdout)
                self.assertRegex(run.log_text(), r"正在删除文件：\S+zuquploadtmp\d{9}\.{6}成功")
                self.assertEqual(self.files_under(cwd), [])

    # -- the transfer --------------------------------------------------------------------------

    def test_wrong_secret_reports_the_service_error(self):
        wrong = "WrongSecretTyped4711"
        run = self.upload(secret=wrong)
        self.assertFailedWith(
            run, UPLOAD_LINE % "normal" + "[×]\n",
            "提供的AccessKeySecret可能不正确 \t\n",
            "**********************\t访问ZUQ返回的错误信息 \t************************",
            "\r\nErrorCode: SignatureDoesNotMatch \r\n",
            "\r\nStatusCode:403 \r\n")
        self.assertRegex(run.stdout, r"\r\nRequestId:\S+ \r\n")
        self.assertEqual(self.files_under(self.cwd), [])
        self.assertBucketEmpty()
        # What the user typed after -k is masked in the log and shown nowhere.
        self.assertNotIn(wrong, run.stdout)
        self.assertNotIn(wrong.encode(), run.log_bytes())
        self.assertIn("--key=  ********  ", run.log_text())

    # -- an object of that name already exists ------------------------------------------------

    def existing_advice(self, name):
        return ("Object已存在:Bucket(%s)中已存在Object(%s)，上传检测会覆盖并删除它，"
                "请用-o(--object)指定一个Bucket中不存在的Object名称\r\n" % (BUCKET, name))

    def test_existing_object_is_left_as_it_was_in_every_mode(self):
        # The name comes from -o (with and without --src) or from the --src file's name.
        namings = [("-o", False), ("-o", True), ("src", True)]
        for mode in ("normal", "append", "multipart"):
            for naming, with_src in namings:
                with self.subTest(mode=mode, naming=naming, src=with_src):
                    self.emu.reset()
                    cwd = os.path.join(self.cwd, "%s-%s-%d" % (mode, naming, with_src))
                    os.makedirs(cwd)
                    args = ["-m", mode]
                    src = self.write_src(cwd, size=600) if with_src else None
                    if src:
                        args += ["-s", src]
                    name = "customer/report.bin" if naming == "-o" else "src.bin"
                    if naming == "-o":
                        args += ["-o", name]
                    self.emu.put_object(BUCKET, name, b"the customer's own data",
                                        appendable=(mode == "append"))
                    run = self.upload(*args, cwd=cwd)

                    self.assertFailedWith(run, UPLOAD_LINE % mode + "[×]\n",
                                          self.existing_advice(name))
                    self.assertNotIn("文件上传成功!", run.stdout)
                    self.assertEqual(self.emu.object(BUCKET, name), b"the customer's own data")
                    sent = [(r["op"], r["key"]) for r in self.emu.requests() if r["key"]]
                    self.assertEqual(sent, [("head", name)])
                    self.assertEqual(self.files_under(cwd), [src] if src else [])
                    self.assertSecretNowhere(run)

    def test_head_the_service_refuses_lets_the_upload_run(self):
        for mode in ("normal", "append", "multipart"):
            with self.subTest(mode=mode):
                self.emu.reset()
                self.emu.fault("head", status=403, code="AccessDenied", times=0)
                run = self.upload("-m", mode, "-o", "fresh.bin")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(UPLOAD_LINE % mode + "[√]\n", run.stdout)
                self.assertIn("文件上传成功!", run.stdout)
                ops = [r["op"] for r in self.emu.requests() if r["key"] == "fresh.bin"]
                self.assertEqual(ops[0], "head")
                self.assertEqual(ops[-1], "delete")
                self.assertBucketEmpty()

    def test_refused_append_leaves_the_partly_built_object(self):
        self.emu.fault("append", nth=2, status=409, code="PositionNotEqualToLength")
        src = self.write_src(self.cwd, size=600)
        run = self.upload("-m", "append", "-s", src, "-o", "appended")
        self.assertFailedWith(
            run, UPLOAD_LINE % "append" + "[×]\n",
            "根据错误码(ErrorCode):PositionNotEqualToLength和错误信息(ErrorMessage):"
            "Position is not equal to file length.，快速排查错误  \t\n",
            "\r\nStatusCode:409 \r\n")
        self.assertNotIn("正在删除Object", run.log_text())
        # The first append went in; the second was refused; nothing removed the object.
        objects = self.emu.objects(BUCKET)
        self.assertEqual([(o["key"], o["size"]) for o in objects], [("appended", 600)])
        self.assertEqual(self.files_under(self.cwd), [src])

    def test_failing_part_leaves_the_checkpoint_and_a_rerun_resumes(self):
        src = self.write_src(self.cwd, size=5 * 102400 - 100)  # five parts
        # Part 3 fails late, so that the other four are recorded in the checkpoint first.
        self.emu.fault("part", part_number=3, status=500, delay_head=1.0)
        run = self.upload("-m", "multipart", "-s", src)
        self.assertFailedWith(run, UPLOAD_LINE % "multipart" + "[×]\n",
                              "\r\nErrorCode: InternalError \r\n", "\r\nStatusCode:500 \r\n")
        self.assertEqual(self.files_under(self.cwd), [src, src + ".cp"])
        uploads = self.emu.uploads(BUCKET)
        self.assertEqual([(u["key"], u["parts"]) for u in uploads], [("src.bin", [1, 2, 4, 5])])
        with open(os.path.join(self.cwd, src + ".cp"), encoding="utf-8") as f:
            checkpoint = json.load(f)
        self.assertEqual(checkpoint["UploadID"], uploads[0]["upload_id"])
        self.assertEqual([p["IsCompleted"] for p in checkpoint["Parts"]],
                         [True, True, False, True, True])
        self.assertEqual(self.emu.objects(BUCKET), [])
        self.assertSecretNowhere(run)

        # The same unchanged file carries on with the missing part only.
        self.emu.clear_requests()
        run = self.upload("-m", "multipart", "-s", src)
        self.assertIn(UPLOAD_LINE % "multipart" + "[√]\n", run.stdout)
        parts = [r["query"] for r in self.emu.requests() if r["op"] == "part"]
        self.assertEqual(len(parts), 1)
        self.assertIn("partNumber=3", parts[0])
        self.assertEqual(self.files_under(self.cwd), [src])
        self.assertBucketEmpty()

    def run_dirs(self, name, count):
        """A directory per probe run below self.cwd/name (each run writes a log named after the
        second it started in)."""
        dirs = [os.path.join(self.cwd, name, "run%d" % i) for i in range(count)]
        for d in dirs:
            os.makedirs(d)
        return dirs

    def test_checkpoint_of_another_object_name_is_not_resumed(self):
        src = os.path.join(self.cwd, self.write_src(self.cwd))
        first_run, second_run = self.run_dirs("runs", 2)
        self.emu.fault("complete", status=500)
        run = self.upload("-m", "multipart", "-s", src, "-o", "first", cwd=first_run)
        self.assertFailedWith(run, UPLOAD_LINE % "multipart" + "[×]\n", "\r\nStatusCode:500 \r\n")
        self.assertTrue(os.path.exists(src + ".cp"))
        first_upload = self.emu.uploads(BUCKET)[0]["upload_id"]

        # The same file under another name: a new upload of that name, not the completion of
        # the recorded one.
        self.emu.clear_requests()
        run = self.upload("-m", "multipart", "-s", src, "-o", "second", cwd=second_run)
        self.assertIn(UPLOAD_LINE % "multipart" + "[√]\n", run.stdout)
        sent = [(r["op"], r["key"], r["status"]) for r in self.emu.requests()]
        self.assertIn(("initiate", "second", 200), sent)
        self.assertIn(("complete", "second", 200), sent)
        self.assertNotIn("first", [key for _, key, _ in sent])
        self.assertFalse(os.path.exists(src + ".cp"))
        # The discarded checkpoint's upload is left as it was.
        self.assertEqual([(u["key"], u["upload_id"]) for u in self.emu.uploads(BUCKET)],
                         [("first", first_upload)])
        self.assertEqual(self.emu.objects(BUCKET), [])

    def test_upload_the_service_no_longer_knows_drops_the_checkpoint(self):
        # A failing part answers late, so that the others are recorded first.
        cases = [("part", {"part_number": 3, "delay_head": 0.5}), ("complete", {})]
        for op, narrow in cases:
            with self.subTest(failing=op):
                self.emu.reset()
                data = os.path.join(self.cwd, op)
                src = os.path.join(data, self.write_src(data))
                failing, resumed, fresh = self.run_dirs(op, 3)
                self.emu.fault(op, status=500, **narrow)
                run = self.upload("-m", "multipart", "-s", src, cwd=failing)
                self.assertFailedWith(run, UPLOAD_LINE % "multipart" + "[×]\n",
                                      "\r\nStatusCode:500 \r\n")
                self.assertTrue(os.path.exists(src + ".cp"))
                # The upload goes away on the service's side (aborted or expired).
                upload_id = self.emu.uploads(BUCKET)[0]["upload_id"]
                self.assertEqual(self.emu.request("DELETE", BUCKET, "src.bin",
                                                  query="uploadId=" + upload_id).status, 204)

                # The resumed call fails with the service's answer and drops the checkpoint ...
                run = self.upload("-m", "multipart", "-s", src, cwd=resumed)
                self.assertFailedWith(run, UPLOAD_LINE % "multipart" + "[×]\n",
                                      "\r\nErrorCode: NoSuchUpload \r\n")
                self.assertFalse(os.path.exists(src + ".cp"))

                # ... so that the next one starts afresh.
                self.emu.clear_requests()
                run = self.upload("-m", "multipart", "-s", src, cwd=fresh)
                self.assertIn(UPLOAD_LINE % "multipart" + "[√]\n", run.stdout)
                self.assertEqual([r["op"] for r in self.emu.requests()].count("initiate"), 1)
                self.assertEqual(os.listdir(os.path.dirname(src)), ["src.bin"])
                self.assertBucketEmpty()

if __name__ == "__main__":
    unittest.main()
