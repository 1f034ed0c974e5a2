"""The network checks inside a real upload run: the system commands (the stand-ins of
tests/fakes), what the log records of them, and the HTTP check against the emulator."""

import os
import unittest

from e2e_support import (BUCKET, KEY_ID, SECRET, ProbeTestCase, ScriptedServer, command_line,
                         native_command, stand_in_calls_env, stand_in_env, stand_in_output)

NET_LINE = "正在进行网络检测......"
TRACERT_ADVICE = "网络检测异常:可能没有安装tracert，也有可能是网络连接异常以及数据传输的效率过低!"
CHECK_ADVICE = ("网络检测异常:可能是网络存在异常，请检查网络状况,也有可能是您的网络无法访问公网,"
                "您可以通过设置-a(--addr)参数，提供一个可以访问的域名，以便检测网络环境是否正常。")


class NetworkChecksTest(ProbeTestCase):
    def upload(self, *extra, env=None):
        # Kept outside the working directory, which must hold only what the run left.
        self.calls_file = self.cwd + ".calls"
        self.addCleanup(lambda: os.path.exists(self.calls_file) and os.remove(self.calls_file))
        env = dict(env or {}, **stand_in_calls_env(self.calls_file))
        return self.run_probe("--upload", "-i", KEY_ID, "-k", SECRET, "-p", self.endpoint,
                              "-b", BUCKET, *extra, env=env)

    def calls(self):
        if not os.path.exists(self.calls_file):
            return []
        with open(self.calls_file, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f]

    def test_endpoint_with_port_passes_every_check(self):
        # Raw bytes that are not UTF-8: the log must carry them exactly as the command wrote them.
        output = b"\xd6\xd0 reply from 127.0.0.1\r\nsecond line\n"
        output_file = self.cwd + ".output"  # outside the working directory, as the calls are
        self.addCleanup(lambda: os.path.exists(output_file) and os.remove(output_file))
        run = self.upload("-a", "127.0.0.1", env=stand_in_output("ping", output, output_file))
        self.assertEqual(run.returncode, 0)
        self.assertIn(NET_LINE + "[√]\n", run.stdout)  # commands and the HTTP check passed
        self.assertIn("文件上传成功!", run.stdout)
        # The commands get the endpoint's host without the port.
        commands = [("ping", "127.0.0.1"), ("ping", "localhost"), ("tracert", "localhost"),
                    ("nslookup", "localhost")]
        self.assertEqual(self.calls(), [native_command(*c) for c in commands])
        log = run.log_bytes()
        self.assertIn(b"\r\n************************* \tping\t *************************\r\n" +
                      command_line("ping", "127.0.0.1").encode() + b"\r\n" + output + b"\r\n",
                      log)
        order = [log.find(command_line(*c).encode() + b"\r\n") for c in commands]
        self.assertEqual(order, sorted(order))
        self.assertNotIn(-1, order)
        self.assertSecretNowhere(run)

    def test_command_that_ran_and_failed_is_reported_by_advice_alone(self):
        run = self.upload("-a", "127.0.0.1", env=stand_in_env("tracert", "STATUS", "1"))
        self.assertEqual(run.returncode, 0)
        self.assertIn(NET_LINE + "[×]\n", run.stdout)
        self.assertEqual([c[0] for c in self.calls()],
                         [native_command(c)[0] for c in ("ping", "ping", "tracert")])
        report = run.stdout[run.stdout.index("修改建议"):]
        self.assertIn(TRACERT_ADVICE, report)
        self.assertNotIn("exit status", report)
        self.assertIn("命令执行发生异常 => exit status 1\r\n", run.log_text())
        self.assertEqual(run.files_left(), [])

    def test_download_by_name_with_an_ip_endpoint_checks_that_ip(self):
        # The requests go to 127.0.0.1:PORT/BUCKET/...; "BUCKET.127.0.0.1" is no host at all.
        self.emu.put_object(BUCKET, "seed.txt", b"seeded")
        self.calls_file = self.cwd + ".calls"
        self.addCleanup(lambda: os.path.exists(self.calls_file) and os.remove(self.calls_file))
        run = self.run_probe("--download", "-i", KEY_ID, "-k", SECRET, "-b", BUCKET,
                             "-p", "http://127.0.0.1:%d" % self.emu.port, "-a", "127.0.0.1",
                             "-o", "seed.txt", "-t", "saved.txt",
                             env=stand_in_calls_env(self.calls_file))
        self.assertIn(NET_LINE + "[√]\n", run.stdout, run.stdout)
        self.assertIn("正在进行文件下载......[√]", run.stdout)
        with open(os.path.join(self.cwd, "saved.txt"), "rb") as f:
            self.assertEqual(f.read(), b"seeded")
        commands = [("ping", "127.0.0.1"), ("ping", "127.0.0.1"), ("tracert", "127.0.0.1"),
                    ("nslookup", "127.0.0.1")]
        self.assertEqual(self.calls(), [native_command(*c) for c in commands])
        checks = [r for r in self.emu.requests() if r["path"] == "/" and not r["query"]]
        self.assertEqual(len(checks), 1, self.emu.requests())

    def test_host_that_is_not_the_service_is_named_with_status_and_server(self):
        server = ScriptedServer()
        self.addCleanup(server.stop)
        server.rules.append((("GET", r"^/$"), b"HTTP/1.1 400 Bad Request\r\nServer: nginx/1.25.3\r\n"
                             b"Content-Length: 0\r\nConnection: close\r\n\r\n"))
        endpoint = "http://127.0.0.1:%d" % server.port
        run = self.run_probe("--upload", "-i", KEY_ID, "-k", SECRET, "-p", endpoint, "-b", BUCKET,
                             "-a", "127.0.0.1")
        self.assertIn(NET_LINE + "[×]\n", run.stdout)
        report = run.stdout[run.stdout.index("修改建议"):]
        # The specified advice first, then what answered instead of the service.
        specified = "网络检测(HTTP)异常:EndPoint(%s)访问错误,请输入正确的EndPoint\r\n" % endpoint
        self.assertIn(specified, report)
        named = report.index("HTTP检测应答:")
        self.assertGreater(named, report.index(specified))
        self.assertIn("400 Bad Request, Server: nginx/1.25.3", report[named:])
        self.assertIn("http://127.0.0.1:%d" % server.port, run.log_text())
        self.assertIn("400 Bad Request, Server: nginx/1.25.3", run.log_text())
        self.assertEqual(run.files_left(), [])

    def test_check_address_that_looks_like_an_option_is_never_run(self):
        run = self.upload("--addr=-fhello")
        self.assertEqual(run.returncode, 0)
        self.assertIn(NET_LINE + "[×]\n", run.stdout)
        self.assertEqual(self.calls(), [])
        report = run.stdout[run.stdout.index("修改建议"):]
        self.assertIn(CHECK_ADVICE, report)
        # Like a command that could not start, the reason is shown with the advice.
        self.assertIn("would be read as an option", report)
        log = run.log_text()
        self.assertIn(command_line("ping", "-fhello") + "\r\n\r\n命令执行发生异常 => not run:", log)
        self.assertEqual(run.files_left(), [])


if __name__ == "__main__":
    unittest.main()
