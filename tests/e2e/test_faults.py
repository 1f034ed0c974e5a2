"""Faults of the service and of the connection, end to end: the built zuqprobe against the
emulator's fault rules. Every run must end on its own with exit status 0, the transfer line marked
"[×]", the report naming what went wrong, the upload's test file removed, and the secret nowhere.

The quick cases are detected by the client from the connection or the answer itself, so each must
end long before any of the client's time limits (connect 30 s, read/write and header 60 s) could
have been what stopped it. The one case that only a time limit ends, a server that never answers,
waits the full 60-s header limit and runs only with ZUQ_SLOW_TESTS=1; the same code path with a
short limit is TimeLimits.HeaderLimitEndsASilentServer in src/zuq/transport_test.cpp."""

import collections
import os
import re
import threading
import time
import unittest

from e2e_support import BUCKET, KEY_ID, SECRET, SEP, WINDOWS, ProbeTestCase

STAMP = r"\d{14}"
TEMP_NAME = r"zuquploadtmp\d{9}"
# The test file the upload writes when no --src is given (UTF-8 log code page).
TEMP_SIZE = len(("插入到文件\r\n" + "0\n" * 600 + "Vexmor存储服务" * 500 + "\r\n").encode())
TEST_OBJECT_SIZE = 129  # the download's own test object
SRC_SIZE = 16 << 20  # large enough that the upload is still writing when the server cuts it
OBJ_SIZE = 2 << 20  # the object a download reads; the cut comes after half of it

UPLOAD_STAGES = ("正在对上传的参数进行解析......[√]\n正在进行网络检测......[√]\n"
                 "正在进行文件上传(%s)......[×]\n")
DOWNLOAD_STAGES = ("正在对参数进行基本检测......[√]\n正在进行网络检测......[√]\n"
                   "正在进行文件下载......[×]\n")
UPLOAD_FAILED = "上传文件失败!"
DOWNLOAD_FAILED = "文件下载失败!"

# A run the client ends from what it receives; well below every configured time limit.
QUICK = 20.0
RELEASE_AFTER = 2.0  # how long a never-answering server holds the request before closing it
HEADER_LIMIT = 60.0  # the client's default wait for an answer's head

Case = collections.namedtuple("Case", [
    "name",
    "args",     # probe arguments besides the credentials, endpoint, bucket and check address
    "fault",    # (op, rule fields) added to the emulator before the run
    "advice",   # advice lines the report must hold, in order; no other advice may appear
    "error",    # regular expression of the error text the report ends with ({url} is filled in)
    "files",    # [(name pattern, size)] left in the working directory besides the log
    "objects",  # [(key pattern, size)] left in the bucket
    "release",  # seconds after which a held request is let go (the emulator closes it), or None
    "bound",    # seconds the whole run may take at most
])


def upload_url(key):
    return r'Put "http://%s\.localhost:\d+/%s"' % (BUCKET, key)


# The transports word the same faults their own way. The Windows one (WinHTTP) names the
# connection by its addresses where WinHTTP tells them, else by the host and port it asked for;
# it may report a body cut short without the number of bytes missing; and WinHTTP at times reports
# a connection closed before any answer as an invalid answer.
if WINDOWS:
    CLOSED_UNANSWERED = (r"(EOF \(the server closed the connection without answering\)|"
                         r"malformed HTTP response)")
    WRITE_RESET = (r"write tcp (127\.0\.0\.1:\d+->127\.0\.0\.1:\d+|%s\.localhost:\d+): "
                   r"connection reset by peer" % BUCKET)
    BODY_CUT = (r'(Get "http://%s\.localhost:\d+/big\.bin": )?unexpected EOF \('
                r"(the connection was closed or reset|transfer closed with %d bytes remaining to "
                r"read)\)" % (BUCKET, OBJ_SIZE // 2))
else:
    CLOSED_UNANSWERED = r"EOF \(the server closed the connection without answering\)"
    WRITE_RESET = (r"write tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: "
                   r"(broken pipe|connection reset by peer)")
    BODY_CUT = (r"unexpected EOF \(transfer closed with %d bytes remaining to read\)" %
                (OBJ_SIZE // 2))


CASES = [
    Case("server accepts and never answers, then closes the connection",
         ["--upload"], ("put", {"never_answer": True}), [],
         upload_url(TEMP_NAME) + ": " + CLOSED_UNANSWERED,
         [], [], RELEASE_AFTER, RELEASE_AFTER + QUICK),
    Case("connection reset while the request body is being sent",
         ["--upload", "-s", "src.bin"], ("put", {"drop": "mid_request"}), [],
         upload_url("src.bin") + ": " + WRITE_RESET,
         [("src.bin", SRC_SIZE)], [], None, QUICK),
    Case("connection closed halfway through the answer's body",
         ["--download", "-o", "big.bin"], ("get", {"drop": "mid_body"}), [],
         BODY_CUT,
         [], [("big.bin", OBJ_SIZE)], None, QUICK),
    Case("error answer with an empty body",
         ["--upload"], ("put", {"status": 403, "empty_body": True}), [],
         r"zuq: service returned without a response body \(403 Forbidden\)",
         [], [], None, QUICK),
    # A 404 without body gets its own advice; the download's test object was already stored and
    # a failed download leaves it, but no local file.
    Case("404 with an empty body on a download",
         ["--download"], ("get", {"status": 404, "empty_body": True}),
         ["请换成普通下载方式进行检测，把-m 改成normal或-m相不加，重新进行下载检测 \t\n"],
         r"zuq: service returned without a response body \(404 Not Found\)",
         [], [("zuqprobeTestDownload" + STAMP, TEST_OBJECT_SIZE)],
         None, QUICK),
    Case("error answer whose body is not an error document",
         ["--upload"],
         ("put", {"status": 502, "content_type": "text/html",
                  "body": "<html>\r\n<h1>502 Bad Gateway</h1></html>"}),
         ["存储请求的应答不是ZUQ存储服务的错误文档(状态和内容开头见下面的错误信息)，应答的可能是"
          "其他Web服务器、代理或网关：请确认EndPoint的地址和端口是存储服务的；支持人员请查看日志中"
          "的\"网络详情\" \r\n"],
         r"zuq: service returned an answer that is not an error document \(502 Bad Gateway\): "
         r"<html>  <h1>502 Bad Gateway</h1></html>",
         [], [], None, QUICK),
    Case("redirect from the service",
         ["--upload"], ("put", {"redirect": "{endpoint}/moved-here"}), [],
         r"zuq: service returned 302,302 Found", [], [], None, QUICK),
    # The first append was stored before its answer lost the header; the mode stops there and,
    # as after any failed transfer, deletes nothing.
    Case("append answer without the next position",
         ["--upload", "-m", "append"],
         ("append", {"drop_header": "X-Zuq-Next-Append-Position"}), [],
         r'X-Zuq-Next-Append-Position: parsing "": invalid syntax',
         [], [(TEMP_NAME, TEMP_SIZE)], None, QUICK),
]

SLOW_CASE = Case(
    "server accepts and never answers",
    ["--upload"], ("put", {"never_answer": True}), [],
    upload_url(TEMP_NAME) + r": timeout awaiting response headers "
    r"\(none within 60s after the request was sent\)",
    [], [], None, 2 * HEADER_LIMIT)


class FaultTest(ProbeTestCase):
    def test_faults_end_with_a_report_and_leave_nothing_behind(self):
        for case in CASES:
            with self.subTest(case.name):
                self.check(case)

    @unittest.skipUnless(os.environ.get("ZUQ_SLOW_TESTS") == "1",
                         "waits the full 60-s header limit; set ZUQ_SLOW_TESTS=1")
    def test_server_that_never_answers_is_given_up_after_the_header_limit(self):
        elapsed = self.check(SLOW_CASE)
        self.assertGreaterEqual(elapsed, HEADER_LIMIT - 1)

    def check(self, case):
        """Runs one case in a directory of its own; returns how long the run took."""
        self.emu.reset()
        cwd = os.path.join(self.cwd, re.sub(r"\W+", "-", case.name))
        os.makedirs(cwd)
        if "-s" in case.args:
            with open(os.path.join(cwd, "src.bin"), "wb") as f:
                f.write(os.urandom(SRC_SIZE))
        if "-o" in case.args:
            self.emu.put_object(BUCKET, "big.bin", os.urandom(OBJ_SIZE))
        op, rule = case.fault
        rule = {k: v.replace("{endpoint}", self.endpoint) if isinstance(v, str) else v
                for k, v in rule.items()}
        self.emu.fault(op, **rule)
        if case.release is not None:
            self.release_held_request_after(case.release)

        started = time.monotonic()
        run = self.run_probe(*case.args, "-i", KEY_ID, "-k", SECRET, "-b", BUCKET,
                             "-p", self.endpoint, "-a", "127.0.0.1", cwd=cwd,
                             timeout=case.bound + 30)
        elapsed = time.monotonic() - started

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLess(elapsed, case.bound)
        if case.release is not None:
            self.assertGreaterEqual(elapsed, case.release)  # it really waited on the held request
        upload = case.args[0] == "--upload"
        if upload:
            mode = case.args[case.args.index("-m") + 1] if "-m" in case.args else "normal"
            self.assertIn(UPLOAD_STAGES % mode, run.stdout)
        else:
            self.assertIn(DOWNLOAD_STAGES, run.stdout)
        self.assertIn(UPLOAD_FAILED if upload else DOWNLOAD_FAILED, run.stdout)

        # The report: banner, exactly the expected advice lines, the blank line, the error text.
        report = re.compile(
            re.escape("\t 修改建议 \t ************************* \r\n\r\n") +
            "".join(re.escape(line + "\r\n") for line in case.advice) +
            re.escape("\r\n\r\n") + "(" + case.error + ")" + re.escape("\r\n\r\n"))
        log = run.log_text()
        self.assertRegex(log, report)
        self.assertIn(report.search(log).group(1), run.stdout)

        # Nothing retried, nothing followed: the faulted request went out once, and alone.
        sent = self.emu.requests()
        self.assertEqual(len([r for r in sent if r["op"] == op]), 1)
        self.assertEqual([r for r in sent if r["key"] == "moved-here"], [])

        if upload and "-s" not in case.args:
            self.assertRegex(log, r"正在删除文件：\S+%s%s\.{6}成功\r\n" % (re.escape(SEP), TEMP_NAME))
        self.assertNotIn("删除Object", log)  # a failed upload deletes no object
        self.assertMatches(sorted((n, os.path.getsize(os.path.join(cwd, n)))
                                  for n in run.files_left()), case.files)
        self.assertMatches(sorted((o["key"], o["size"]) for o in self.emu.objects(BUCKET)),
                           case.objects)
        self.assertEqual(self.emu.uploads(BUCKET), [])
        self.assertSecretNowhere(run)
        return elapsed

    def assertMatches(self, found, wanted):
        """found: sorted (name, size) pairs; wanted: (full-match pattern, size) pairs."""
        self.assertEqual(len(found), len(wanted), found)
        for (name, size), (pattern, want_size) in zip(found, wanted):
            self.assertRegex(name, "^%s$" % pattern)
            self.assertEqual(size, want_size, name)

    def release_held_request_after(self, seconds):
        """Once the held request has arrived, waits `seconds`, then drops the rules, which lets
        the emulator close the held connection without an answer."""
        def release():
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if any(f["fired"] for f in self.emu.faults()):
                    time.sleep(seconds)
                    self.emu.clear_faults()
                    return
                time.sleep(0.05)

        thread = threading.Thread(target=release, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 70)


if __name__ == "__main__":
    unittest.main()
