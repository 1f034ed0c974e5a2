"""The transfer section at the end of the log, end to end against the emulator: one line per
request of the HTTP check and of the transfer (a multipart upload's parts summed up), the rate,
the clock compared with the service's Date, nothing secret, and everything the log held before
still in its place."""

import email.utils
import os
import re
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, WINDOWS, ProbeTestCase, command_line,
                         stand_in_env)

BANNER = "\r\n************************* \t 传输详情 \t *************************\r\n"
NETWORK_BANNER = "\r\n************************* \t 网络详情 \t *************************\r\n"
PHASES = ("DNS解析", "TCP连接", "TLS握手", "发送请求", "等待首字节", "接收响应", "总计")
# The phases an answered request over plain HTTP reports; TLS never happens there.
REPORTED = ("DNS解析", "TCP连接", "发送请求", "等待首字节", "接收响应", "总计")
SRC_SIZE = 250000  # three parts in multipart mode
SKEW = re.compile(r"与收到它时的本机时钟相比：(?:相差不到1秒|本机时钟(快|慢) (\d+) 秒)")


def split_log(log):
    """The log before the sections that end it (the network section, then this one) and this
    section; the banner appears exactly once."""
    if log.count(BANNER) != 1:
        raise AssertionError("expected the section once:\n" + log[-2000:])
    at = log.index(BANNER)
    network = log.find(NETWORK_BANNER)
    return log[:network if 0 <= network < at else at], log[at:]


def section(appendix, title):
    """The lines under 【title】, up to the next empty line."""
    head = "\r\n【%s】\r\n" % title
    if head not in appendix:
        raise AssertionError("no %s in\n%s" % (title, appendix))
    body = appendix[appendix.index(head) + len(head):]
    return body[:body.index("\r\n\r\n")].split("\r\n")


def request(line):
    """A request line as (method, host, path, {field: value})."""
    parts = line.split("  ")
    hop = re.match(r"^\(第\d+次重定向\) ", parts[0])
    method, host, path = parts[0][hop.end() if hop else 0:].split(" ", 2)
    fields = dict(p.split("：", 1) for p in parts[1:])
    fields["hop"] = bool(hop)
    return method, host, path, fields


def requests_of(lines):
    lines = [line.strip() for line in lines]  # the slowest parts are indented
    return [request(line) for line in lines if re.match(r"^(\(第\d+次重定向\) )?[A-Z]+ ", line)]


class AppendixTest(ProbeTestCase):
    def setUp(self):
        super().setUp()
        self.port = self.emu.endpoint.rsplit(":", 1)[1]
        self.bucket_host = "%s.localhost:%s" % (BUCKET, self.port)

    def upload(self, *extra):
        return self.run_probe("--upload", "-p", self.endpoint, "-i", KEY_ID, "-k", SECRET,
                              "-b", BUCKET, "-a", "127.0.0.1", *extra)

    def write_src(self, size=SRC_SIZE):
        with open(os.path.join(self.cwd, "src.bin"), "wb") as f:
            f.write(os.urandom(size))
        return "src.bin"

    def assertAnswered(self, req, status):
        """An answered request of this emulator, over plain HTTP, with every phase it has."""
        method, host, path, f = req
        self.assertEqual(f["状态"], str(status), req)
        self.assertIn(f["远端"], ("127.0.0.1:" + self.port, "[::1]:" + self.port), req)
        self.assertEqual(f["TLS握手"], "无", req)
        for phase in REPORTED:
            self.assertRegex(f[phase], r"^\d+(\.\d+)?$", (phase, req))
        self.assertGreater(float(f["总计"]), 0, req)
        self.assertIsNotNone(email.utils.parsedate_to_datetime(f["服务端时间"]), req)

    def assertNoSecrets(self, run, log, appendix):
        """Neither the secret nor any signature the requests carried, nor the key id."""
        for text in (run.stdout, run.stderr, log):
            self.assertNotIn(SECRET, text)
        for r in self.emu.requests():
            auth = r["headers"].get("Authorization", "")
            if ":" in auth:
                self.assertNotIn(auth.split(":", 1)[1], appendix)
        self.assertNotIn(KEY_ID, appendix)

    def assertHttpCheck(self, appendix, host, status=200):
        lines = section(appendix, "网络检测(HTTP)")
        self.assertEqual(len(lines), 1, lines)
        req = request(lines[0])
        self.assertEqual(req[:3], ("GET", host, "/"))
        self.assertAnswered(req, status)

    def test_each_upload_mode(self):
        src = self.write_src()
        for mode in ("normal", "append", "multipart"):
            with self.subTest(mode=mode):
                self.emu.clear_requests()
                obj = "chosen-%s.bin" % mode
                run = self.upload("-m", mode, "-s", src, "-o", obj)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("文件上传成功!", run.stdout)
                log = run.log_text()
                os.remove(run.log_path())
                before, appendix = split_log(log)
                # Everything the run wrote before is there, in order, and the section follows
                # the last of it directly.
                at = 0
                delete = ("删除Object(%s )......成功\r\n" if mode == "normal" else
                          "正在删除Object (%s)......成功\r\n") % obj
                for line in ("************************* \t 基本信息 \t*************************",
                             command_line("ping", "127.0.0.1"), command_line("ping", "localhost"),
                             command_line("tracert", "localhost"),
                             command_line("nslookup", "localhost"), delete,
                             "************************* \t 上传结果 \t *************************",
                             "\r\n文件上传成功!\r\n"):
                    at = before.index(line, at)
                self.assertTrue(before.endswith("上传的OBJECTNAME的保名称是：%s\r\n" % obj),
                                before[-200:])
                self.assertTrue(appendix.endswith("\r\n"))
                self.assertNotIn("\n", appendix.replace("\r\n", ""))

                self.assertHttpCheck(appendix, "localhost:" + self.port)
                lines = section(appendix, "文件上传(%s)" % mode)
                reqs = requests_of(lines)
                # The test object's removal after the transfer is not part of it.
                path = "/" + obj
                if mode == "normal":
                    self.assertEqual([r[:3] for r in reqs], [("PUT", self.bucket_host, path)])
                    self.assertEqual(reqs[0][3]["发送字节"], str(SRC_SIZE))
                    sent = SRC_SIZE
                elif mode == "append":
                    self.assertEqual([r[:3] for r in reqs], [
                        ("DELETE", self.bucket_host, path),  # inside the timed span
                        ("POST", self.bucket_host, path + "?append&position=0"),
                        ("POST", self.bucket_host, path + "?append&position=%d" % SRC_SIZE),
                        ("POST", self.bucket_host, path + "?append&position=%d" % (SRC_SIZE + 29))])
                    self.assertEqual([r[3]["发送字节"] for r in reqs],
                                     ["0", str(SRC_SIZE), "29", str(SRC_SIZE)])
                    sent = 2 * SRC_SIZE + 29
                else:
                    self.assertEqual([(r[0], r[2].split("?")[1].split("=")[0]) for r in reqs[:1]],
                                     [("POST", "uploads")])
                    self.assertIn("分片上传请求：共 3 个(失败 0 个)  发送字节：%d  接收字节：0" %
                                  SRC_SIZE, lines)
                    for phase in PHASES:
                        self.assertTrue(any(l.startswith("  %s：" % phase) for l in lines), phase)
                    self.assertIn("最慢的3个分片：", lines)
                    parts = [r for r in reqs if "partNumber=" in r[2]]
                    self.assertEqual(sorted(p[2].split("partNumber=")[1].split("&")[0]
                                            for p in parts), ["1", "2", "3"])
                    completes = [r for r in reqs if r[0] == "POST" and "uploadId=" in r[2]]
                    self.assertEqual(len(completes), 1, reqs)
                    self.assertEqual(len(reqs), 5, reqs)  # initiate, three slowest, complete
                    sent = SRC_SIZE
                for req in reqs:
                    self.assertAnswered(req, 204 if req[0] == "DELETE" else 200)
                rate = [l for l in lines if l.startswith("吞吐量：")]
                self.assertEqual(len(rate), 1, lines)
                moved = int(re.match(r"吞吐量：(\d+) 字节 / [\d.]+ 毫秒 = \d+ 字节/秒", rate[0])
                            .group(1))
                # A multipart upload's own documents (initiate, complete) add a little.
                self.assertTrue(sent <= moved < sent + 4096 if mode == "multipart" else
                                moved == sent, rate)
                m = SKEW.search(appendix)
                self.assertTrue(m and (not m.group(2) or int(m.group(2)) <= 2), appendix)
                self.assertNotIn("RequestTimeTooSkewed", appendix)
                self.assertNoSecrets(run, log, appendix)

    def test_download_by_name_shows_the_get_only(self):
        data = os.urandom(70000)
        self.emu.put_object(BUCKET, "named.bin", data)
        for obj in ("named.bin", ""):
            with self.subTest(object=obj or "the test object"):
                args = ["-o", obj] if obj else []
                run = self.run_probe("--download", "-p", self.endpoint, "-i", KEY_ID, "-k", SECRET,
                                     "-b", BUCKET, "-a", "127.0.0.1", *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                log = run.log_text()
                os.remove(run.log_path())
                before, appendix = split_log(log)
                self.assertRegex(before, r"下载OBJECTNAME的保存地址是：[^\r\n]+\r\n$")
                # A bucket's root answers an unsigned request with 403: only its Server counts.
                self.assertHttpCheck(appendix, self.bucket_host, 403)
                reqs = requests_of(section(appendix, "文件下载"))
                # Neither the test object put in place first nor its removal.
                self.assertEqual(len(reqs), 1, reqs)
                name = obj or re.search(r"zuqprobeTestDownload\d{14}", log).group(0)
                self.assertEqual(reqs[0][:3], ("GET", self.bucket_host, "/" + name))
                self.assertAnswered(reqs[0], 200)
                self.assertEqual(reqs[0][3]["接收字节"], str(len(data) if obj else 129))
                self.assertNoSecrets(run, log, appendix)

    def test_download_by_url_shows_each_redirect_and_masks_the_signature(self):
        self.emu.put_object(BUCKET, "target.bin", b"moved here" * 1000, public=True)
        signed = "/old.bin?Expires=1999999999&ZUQAccessKeyId=%s&Signature=SIGvalue%%2B123" % KEY_ID
        url = "http://%s%s" % (self.bucket_host, signed)
        self.emu.fault("get", key="old.bin", redirect="http://%s/target.bin" % self.bucket_host)
        run = self.run_probe("--download", "-f", url, "-a", "127.0.0.1")
        self.assertEqual(run.returncode, 0, run.stderr)
        log = run.log_text()
        before, appendix = split_log(log)
        self.assertRegex(before, r"下载OBJECTNAME的保存地址是：[^\r\n]+\r\n$")
        lines = section(appendix, "URL下载")
        reqs = requests_of(lines)
        self.assertEqual([(r[:3], r[3]["hop"]) for r in reqs], [
            (("GET", self.bucket_host,
              "/old.bin?Expires=1999999999&ZUQAccessKeyId=xxxxx&Signature=xxxxx"), False),
            (("GET", self.bucket_host, "/target.bin"), True)])
        self.assertAnswered(reqs[0], 302)
        self.assertAnswered(reqs[1], 200)
        self.assertEqual(reqs[1][3]["接收字节"], "10000")
        self.assertTrue(lines[1].startswith("(第1次重定向) GET "), lines)
        self.assertTrue(any(l.startswith("吞吐量：10000 字节 / ") and "响应体" in l for l in lines),
                        lines)
        self.assertNotIn("SIGvalue", appendix)
        self.assertNoSecrets(run, log, appendix)

    def test_clock_skew_line_when_the_service_refuses_the_clock(self):
        src = self.write_src(1000)
        cases = [
            # The emulator refuses a Date more than 15 minutes off its clock, as the service does.
            (20 * 60, True),
            (5 * 60, False),
        ]
        for offset, refused in cases:
            with self.subTest(offset=offset):
                self.emu.set_clock_offset(offset)
                run = self.upload("-s", src)
                log = run.log_text()
                os.remove(run.log_path())
                self.assertEqual("RequestTimeTooSkewed" in log.split(BANNER)[0], refused)
                self.assertEqual("上传文件失败!" in run.stdout, refused)
                _, appendix = split_log(log)
                m = SKEW.search(appendix)
                self.assertIsNotNone(m, appendix)
                self.assertEqual(m.group(1), "慢")  # the service's clock is ahead
                self.assertLessEqual(abs(int(m.group(2)) - offset), 2, appendix)
                self.assertEqual("RequestTimeTooSkewed" in appendix, refused, appendix)
                self.assertEqual("请把本机的日期、时间和时区调准，或开启自动时间同步" in appendix,
                                 refused)
                if refused:
                    put = requests_of(section(appendix, "文件上传(normal)"))
                    self.assertEqual(put[0][3]["状态"], "403")
                    self.assertIn("吞吐量：无(传输没有成功完成)", appendix)

    def test_no_section_when_no_request_was_made(self):
        cases = [
            ("the mode check", ["-m", "Normal"], {}),
            ("a failing ping", [], stand_in_env("ping", "STATUS", "1")),
        ]
        for name, extra, env in cases:
            with self.subTest(name):
                run = self.run_probe("--upload", "-p", self.endpoint, "-i", KEY_ID, "-k", SECRET,
                                     "-b", BUCKET, "-a", "127.0.0.1", *extra, env=env)
                self.assertIn("上传文件失败!", run.stdout)
                self.assertNotIn("传输详情", run.log_text())
                os.remove(run.log_path())


if __name__ == "__main__":
    unittest.main()
