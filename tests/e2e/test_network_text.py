"""Text from a misbehaving server, end to end: control characters in a reason phrase, in a
service error's fields and in response headers never reach the terminal or the log as they came
(an ESC sequence could retitle or clear the terminal, a bare CR forge a log line), and an
over-long field is shown cut with a mark."""

import os
import unittest

from e2e_support import BUCKET, KEY_ID, SECRET, WINDOWS, ProbeTestCase, ScriptedServer

ESC_TITLE = "\x1b]0;owned\x07\x1b[2J"  # retitles and clears a terminal


class NetworkTextTest(ProbeTestCase):
    def serve(self, answer):
        """A server that sends `answer` to every request but the HTTP check."""
        server = ScriptedServer()
        server.rules = [((None, "^/."), answer)]
        self.addCleanup(server.stop)
        return server

    def upload(self, server):
        return self.run_probe("--upload", "-p", "http://127.0.0.1:%d" % server.port, "-i", KEY_ID,
                              "-k", SECRET, "-b", BUCKET, "-a", "127.0.0.1", timeout=120)

    def assertNoRawControls(self, run):
        """Neither the console nor the log holds ESC, BEL or a CR that is not part of a line end."""
        log = run.log_text()
        for shown in (run.stdout, log):
            self.assertNotIn("\x1b", shown)
            self.assertNotIn("\x07", shown)
            self.assertNotIn("\x9b", shown)
        self.assertNotRegex(log, "\r(?!\n)")

    def test_reason_phrase_and_error_fields_are_escaped_and_bounded(self):
        host_id = "h" * 5000
        document = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
                    "<Message>%s&#13;文件上传成功!</Message>"
                    "<HostId>%s</HostId></Error>" % (ESC_TITLE, host_id)).encode()
        cases = [
            ("reason phrase",
             b"HTTP/1.1 404 Not\x1b[31mFound\r\nServer: VexmorZUQ\r\nContent-Length: 0\r\n"
             b"Connection: close\r\n\r\n",
             ["404 Not\\x1b[31mFound"]),
            ("error document",
             b"HTTP/1.1 403 Forbidden\r\nServer: VexmorZUQ\r\nContent-Type: application/xml\r\n"
             b"X-Zuq-Request-Id: req\xc2\x9b31m\r\n"
             b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(document), document),
             # The Windows XML reader refuses ESC in a document, so there it is the start of an
             # unexpected answer that is shown, escaped as well.
             ["\\x1b]0;owned\\x07\\x1b[2J"] if WINDOWS else
             ["ErrorMessage:\\x1b]0;owned\\x07\\x1b[2J\\x0d文件上传成功!",
              "RequestId:req\\xc2\\x9b31m",
              "HostId: %s......(已截断：共5000字节，只显示前1024字节)" % ("h" * 1024)]),
        ]
        for what, answer, shown in cases:
            with self.subTest(what=what):
                server = self.serve(answer)
                run = self.upload(server)
                self.assertEqual(run.returncode, 0)
                self.assertIn("正在进行文件上传(normal)......[×]\n", run.stdout)
                for text in shown:
                    self.assertIn(text, run.stdout)
                    self.assertIn(text, run.log_text())
                self.assertNoRawControls(run)
                os.remove(run.log_path())

    def test_response_headers_of_a_url_download_cannot_forge_log_lines(self):
        answer = (b"HTTP/1.1 200 OK\r\nServer: VexmorZUQ\r\nX-Note: a\rforged line\r\n"
                  b"X-Title: " + ESC_TITLE.encode() + b"\r\nContent-Length: 4\r\n"
                  b"Connection: close\r\n\r\nbody")
        server = self.serve(answer)
        run = self.run_probe("--download", "-f", "http://127.0.0.1:%d/x.bin" % server.port,
                             "-a", "127.0.0.1", timeout=120)
        self.assertIn("正在进行文件下载(urlDownload)......[√]\n", run.stdout)
        log = run.log_text()
        self.assertIn("X-Title :\\x1b]0;owned\\x07\\x1b[2J\t \r\n", log)
        if not WINDOWS:  # WinHTTP may take a bare CR for a line end of its own
            self.assertIn("X-Note :a\\x0dforged line\t \r\n", log)
        self.assertNotIn("\r\nforged line", log)
        self.assertNoRawControls(run)
        with open(os.path.join(self.cwd, "x.bin"), "rb") as f:
            self.assertEqual(f.read(), b"body")


if __name__ == "__main__":
    unittest.main()
