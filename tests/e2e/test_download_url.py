"""The download by URL, end to end against the emulator: the name the body is saved under, the
answer's head in the log, which statuses are saved and which refused, redirects, the time until
the head arrived, and the HTTP check of the URL's host."""

import os
import re
import time
import unittest

from e2e_support import BUCKET, ProbeTestCase, local_path, program_join, program_path

DOWNLOAD_LINE = "正在进行文件下载(urlDownload)......"
NET_LINE = "正在进行网络检测......"
STAMP = r"[0-9]{14}"


class DownloadByUrlTest(ProbeTestCase):
    def url(self, key):
        return "http://%s.%s/%s" % (BUCKET, self.emu.endpoint, key)

    def fetch(self, url, *extra):
        return self.run_probe("--download", "-f", url, "-a", "127.0.0.1", *extra)

    def saved(self, run):
        m = re.search(r"下载OBJECTNAME的保存地址是：(.*)\r\n", run.log_text())
        self.assertIsNotNone(m, run.log_text())
        with open(os.path.join(self.cwd, local_path(m.group(1))), "rb") as f:
            return m.group(1), f.read()

    def report(self, run):
        return run.stdout[run.stdout.index("修改建议"):]

    def test_body_saved_under_the_urls_file_name_with_the_head_in_the_log(self):
        data = os.urandom(5000)
        self.emu.put_object(BUCKET, "dir/obj.bin", data, public=True)
        run = self.fetch(self.url("dir/obj.bin?x=1&y=/z"))
        self.assertEqual(run.returncode, 0)
        self.assertIn("正在对参数进行初步检测......[√]\n" + NET_LINE + "[√]\n" + DOWNLOAD_LINE +
                      "[√]\n", run.stdout)
        self.assertIn("下载文件大小：4KB", run.stdout)
        path, body = self.saved(run)
        # The query plays no part in the name.
        self.assertEqual(path, program_join(self.cwd, "obj.bin"))
        self.assertEqual(body, data)
        log = run.log_text()
        head = log[log.index("响应信息"):log.index("URL下载")]
        self.assertIn("\r\nContent-Length :5000\t \r\n", head)
        self.assertIn("\r\nServer :VexmorZUQ\t \r\n", head)
        self.assertIn("\r\nStatusCode :200\r\n", head)
        self.assertIn("\r\n\r\n************************* \t 响应信息 \t ************************* \r\n ",
                      log)
        self.assertIn("下载的结果将会保存到文件" + path, log)
        self.assertNotIn("下载的OBJECTNAME是", log)  # no object name for a URL

    def test_path_ending_in_slash_and_unsafe_names_get_the_default_name(self):
        self.emu.put_object(BUCKET, "folder/", b"listing", public=True)
        self.emu.put_object(BUCKET, "..", b"dots", public=True)
        for key, body in (("folder/", b"listing"), ("%2E%2E", b"dots")):
            with self.subTest(key=key):
                run = self.fetch(self.url(key))
                self.assertEqual(run.returncode, 0, run.stdout)
                path, got = self.saved(run)
                self.assertRegex(path, "^" + re.escape(program_join(self.cwd, "urlDownload")) +
                                 STAMP + "$")
                self.assertEqual(got, body)
                os.remove(run.log_path())
                os.remove(local_path(path))

    def test_statuses_506_and_on_fail_and_a_304_is_saved(self):
        self.emu.fault("get", status=506, body="gateway text", times=1)
        run = self.fetch(self.url("any.bin"))
        self.assertEqual(run.returncode, 0)
        self.assertIn(DOWNLOAD_LINE + "[×]", run.stdout)
        self.assertIn("StatusCode :506\r\n", run.log_text())
        self.assertIn("请根据状态码(506)", self.report(run))
        self.assertEqual(run.files_left(), [])
        os.remove(run.log_path())

        self.emu.fault("get", status=304, times=1)
        run = self.fetch(self.url("cached.bin"))
        self.assertIn(DOWNLOAD_LINE + "[√]", run.stdout)
        self.assertIn("下载文件大小：0B", run.stdout)
        self.assertEqual(self.saved(run), (program_join(self.cwd, "cached.bin"), b""))

    def test_refused_statuses_create_no_file(self):
        self.emu.put_object(BUCKET, "private.bin", b"secret data")
        os.mkdir(os.path.join(self.cwd, "keep"))
        kept = os.path.join(self.cwd, "keep", "old.bin")
        cases = [
            ("private.bin", [], "可能是URL不正确,也可能没有请求读取资源(%s)的权限 \r\n"),
            ("gone.bin", [], "请确认请求的地址(%s)是否正确，或者请求的资源不存在或已经被删除了 \r\n"),
            # A file named with its directory keeps its content.
            ("gone.bin", ["-t", program_path(kept)], "请确认请求的地址(%s)是否正确"),
            ("teapot.bin", [], "访问资源(%s)出现异常，请根据状态码(418)，找出自己的URL是否正确 \r\n"),
            # An existing directory named without a separator cannot be created as the file.
            ("public.bin", ["-t", program_join(self.cwd, "keep")], "创建用于保存文件信息出现了错误 \r\n"),
        ]
        self.emu.put_object(BUCKET, "public.bin", b"x", public=True)
        self.emu.fault("get", key="teapot.bin", status=418, times=0)
        for key, extra, advice in cases:
            with self.subTest(key=key, extra=extra):
                with open(kept, "wb") as f:
                    f.write(b"old")
                url = self.url(key)
                run = self.fetch(url, *extra)
                self.assertEqual(run.returncode, 0)
                self.assertIn(DOWNLOAD_LINE + "[×]\n", run.stdout)
                self.assertIn("\r\n 文件下载失败!", run.stdout)
                self.assertIn("文件下载异常:" + advice.replace("%s", url), self.report(run))
                self.assertEqual(run.files_left(), ["keep"])
                self.assertEqual(os.path.getsize(kept), 3)
                os.remove(run.log_path())

    def test_password_in_the_url_is_shown_nowhere_on_any_report_path(self):
        password = "url-Pass-7731"
        url = "http://user:%s@%s.%s/k.bin" % (password, BUCKET, self.emu.endpoint)
        shown = url.replace(password, "xxxxx")
        cases = [
            # (fault op, fault rule, what the report quotes; None: the download succeeds)
            ("get", {"status": 403}, "可能是URL不正确,也可能没有请求读取资源(%s)的权限" % shown),
            ("get", {"status": 404}, "请确认请求的地址(%s)是否正确" % shown),
            ("get", {"status": 418}, "访问资源(%s)出现异常，请根据状态码(418)" % shown),
            ("get", {"drop": "before_head"}, "请求的URL(%s)地址格式不正确" % shown),
            ("bucket", {"drop_header": "Server"}, "参数--from或-f(%s)地址" % shown),
            ("get", {"status": 200, "body": "x" * (1 << 20), "drop": "mid_body"},
             "文件复制出现了错误"),
            ("get", {"status": 200, "body": "saved"}, None),
        ]
        for op, rule, quoted in cases:
            with self.subTest(op=op, rule={k: v for k, v in rule.items() if k != "body"}):
                self.emu.clear_faults()
                self.emu.fault(op, times=0, **rule)
                run = self.fetch(url)
                self.assertEqual(run.returncode, 0)
                if quoted is None:
                    self.assertIn(DOWNLOAD_LINE + "[√]", run.stdout)
                else:
                    self.assertIn(quoted, self.report(run))
                self.assertIn(shown, run.log_text())  # the command line, masked
                self.assertNotIn(password, run.stdout + run.stderr)
                for name in run.files_left(include_log=True):
                    with open(os.path.join(self.cwd, name), "rb") as f:
                        self.assertNotIn(password.encode(), f.read(), name)
                    os.remove(os.path.join(self.cwd, name))

    def test_body_cut_short_is_a_copy_error(self):
        self.emu.put_object(BUCKET, "cut.bin", os.urandom(1 << 20), public=True)
        self.emu.fault("get", key="cut.bin", drop="mid_body")
        run = self.fetch(self.url("cut.bin"))
        self.assertIn(DOWNLOAD_LINE + "[×]\n", run.stdout)
        self.assertIn("文件下载异常:文件复制出现了错误 ，详细的错误如下：\r\n", self.report(run))
        self.assertIn("StatusCode :200\r\n", run.log_text())
        # Nothing of the body is left under the file's name, nor beside it.
        self.assertEqual(run.files_left(), [])

    def test_redirect_is_followed(self):
        self.emu.put_object(BUCKET, "target.bin", b"moved here", public=True)
        self.emu.fault("get", key="old.bin", redirect=self.url("target.bin"))
        run = self.fetch(self.url("old.bin"))
        self.assertEqual(run.returncode, 0)
        self.assertEqual(self.saved(run), (program_join(self.cwd, "old.bin"), b"moved here"))
        self.assertIn("StatusCode :200\r\n", run.log_text())

    def test_time_is_measured_until_the_head_arrived(self):
        data = os.urandom(1 << 20)
        self.emu.put_object(BUCKET, "slow.bin", data, public=True)
        self.emu.fault("get", key="slow.bin", delay_body=2)
        started = time.monotonic()
        run = self.fetch(self.url("slow.bin"))
        self.assertGreaterEqual(time.monotonic() - started, 2)
        self.assertEqual(run.returncode, 0)
        # The two seconds between head and body are not part of the time shown.
        self.assertRegex(run.stdout, r"下载文件时间：[0-9.]+(ns|µs|ms)\r\n")
        self.assertIn("下载文件大小：1024KB", run.stdout)
        self.assertEqual(self.saved(run)[1], data)

    def test_host_that_is_not_the_service_fails_the_http_check(self):
        url = self.url("obj.bin")
        self.emu.fault("bucket", drop_header="Server", times=0)
        cases = [
            ([], "参数--from或-f(%s)地址，要能够访问的服务器是VexmorZUQ" % url),
            (["-p", "http://" + self.emu.endpoint],
             "参数--endpoint或-p(http://%s)地址，要能够访问的服务器是VexmorZUQ" % self.emu.endpoint),
        ]
        for extra, advice in cases:
            with self.subTest(extra=extra):
                run = self.fetch(url, *extra)
                self.assertEqual(run.returncode, 0)
                self.assertIn(NET_LINE + "[×]\n", run.stdout)
                report = self.report(run)
                self.assertIn("网络检测(HTTP层)异常:" + advice + "\r\n", report)
                self.assertEqual(report.count("VexmorZUQ"), 1)  # the -p text replaced the -f one
                self.assertNotIn(DOWNLOAD_LINE, run.stdout)
                self.assertEqual(run.files_left(), [])
                os.remove(run.log_path())


if __name__ == "__main__":
    unittest.main()
